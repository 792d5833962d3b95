#include "Platform/Report/ReportBarcodes.h"

#include "Platform/Report/ReportLayout.h"

#include <zint.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace frx {

namespace {

struct TKind {
  const char* key;  // the name folded: lower case, letters and digits, prefixes off
  int symbology;
  bool twoD;
};

constexpr TKind kKinds[] = {
    {"25interleaved", BARCODE_C25INTER, false},
    {"25industrial", BARCODE_C25IND, false},
    {"25matrix", BARCODE_C25STANDARD, false},
    {"39", BARCODE_CODE39, false},
    {"39extended", BARCODE_EXCODE39, false},
    {"128", BARCODE_CODE128, false},
    {"128a", BARCODE_CODE128, false},
    {"128b", BARCODE_CODE128B, false},
    {"128c", BARCODE_CODE128, false},
    {"93", BARCODE_CODE93, false},
    {"93extended", BARCODE_CODE93, false},
    {"msi", BARCODE_MSI_PLESSEY, false},
    {"postnet", BARCODE_POSTNET, false},
    {"codabar", BARCODE_CODABAR, false},
    {"ean8", BARCODE_EANX, false},
    {"ean13", BARCODE_EANX, false},
    {"upca", BARCODE_UPCA, false},
    {"upce", BARCODE_UPCE, false},
    {"upce0", BARCODE_UPCE, false},
    {"upce1", BARCODE_UPCE, false},
    {"upcsupp2", BARCODE_EANX, false},
    {"upcsupp5", BARCODE_EANX, false},
    {"ean128", BARCODE_GS1_128, false},
    {"ean128a", BARCODE_GS1_128, false},
    {"ean128b", BARCODE_GS1_128, false},
    {"ean128c", BARCODE_GS1_128, false},
    {"gs1128", BARCODE_GS1_128, false},
    {"itf14", BARCODE_ITF14, false},
    {"plessey", BARCODE_PLESSEY, false},
    {"code11", BARCODE_CODE11, false},
    {"11", BARCODE_CODE11, false},
    {"qr", BARCODE_QRCODE, true},
    {"qrcode", BARCODE_QRCODE, true},
    {"microqr", BARCODE_MICROQR, true},
    {"pdf417", BARCODE_PDF417, true},
    {"datamatrix", BARCODE_DATAMATRIX, true},
    {"aztec", BARCODE_AZTEC, true},
};

std::string Fold(const String& name) {
  std::string key;
  for (char16_t c : name) {
    if (c >= u'A' && c <= u'Z') key += static_cast<char>(c - u'A' + 'a');
    else if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) key += static_cast<char>(c);
  }
  if (key.rfind("bc", 0) == 0) key.erase(0, 2);
  if (key.rfind("code", 0) == 0 && key.size() > 4) key.erase(0, 4);
  return key;
}

const TKind* Find(const String& name) {
  const std::string key = Fold(name);
  for (const TKind& kind : kKinds)
    if (key == kind.key) return &kind;
  return nullptr;
}

struct TSymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

}  // namespace

bool BarcodeKindKnown(const String& kind) { return Find(kind) != nullptr; }

TBarcodeSymbol EncodeBarcode(const String& kindName, const String& data) {
  TBarcodeSymbol out;
  const TKind* kind = Find(kindName);
  if (kind == nullptr) {
    out.Error = u"вид штрихкода \"" + kindName + u"\" не поддерживается";
    return out;
  }
  out.TwoD = kind->twoD;
  std::string utf8 = rtl::StringToUtf8(data);
  // Codabar needs its start and stop letters; templates often give the digits alone.
  if (kind->symbology == BARCODE_CODABAR && !utf8.empty() && std::strchr("ABCDabcd", utf8[0]) == nullptr)
    utf8 = "A" + utf8 + "B";
  if (utf8.empty()) {
    out.Error = u"нет данных для штрихкода";
    return out;
  }
  if (utf8.size() > kMaxBarcodeData) {
    out.Error = u"данные штрихкода длиннее " + IntToStr(static_cast<long long>(kMaxBarcodeData)) + u" байт";
    return out;
  }
  std::unique_ptr<zint_symbol, TSymbolDeleter> symbol(ZBarcode_Create());
  if (!symbol) {
    out.Error = u"не хватило памяти для штрихкода";
    return out;
  }
  symbol->symbology = kind->symbology;
  symbol->input_mode = UNICODE_MODE;
  if (kind->symbology == BARCODE_GS1_128) symbol->input_mode = GS1_MODE | (utf8[0] == '(' ? GS1PARENS_MODE : 0);
  symbol->show_hrt = 0;
  symbol->scale = 0.5f;  // one unit a module
  const int status = ZBarcode_Encode_and_Buffer_Vector(symbol.get(), reinterpret_cast<const unsigned char*>(utf8.data()),
                                                       static_cast<int>(utf8.size()), 0);
  if (status >= ZINT_ERROR || symbol->vector == nullptr) {
    // The library explains in English: the user is told in Russian.
    const char16_t* why = status == ZINT_ERROR_TOO_LONG        ? u"неподходящая длина данных"
                          : status == ZINT_ERROR_INVALID_DATA  ? u"недопустимые для этого вида символы"
                          : status == ZINT_ERROR_INVALID_CHECK ? u"неверная контрольная цифра"
                          : status == ZINT_ERROR_MEMORY        ? u"не хватило памяти"
                                                               : u"данные этому виду не подходят";
    out.Error = u"данные \"" + data + u"\" нельзя записать штрихкодом " + kindName + u": " + why;
    return out;
  }
  for (const zint_vector_rect* r = symbol->vector->rectangles; r != nullptr; r = r->next)
    if (r->colour <= 0 || r->colour == 7) out.Bars.push_back({r->x, r->y, r->width, r->height});
  // The bars alone fill the box: the margins zint leaves for its own text are not ours.
  double left = 1e30, top = 1e30, right = -1e30, bottom = -1e30;
  for (const TPlacedRect& bar : out.Bars) {
    left = std::min(left, bar.X), top = std::min(top, bar.Y);
    right = std::max(right, bar.X + bar.Width), bottom = std::max(bottom, bar.Y + bar.Height);
  }
  for (TPlacedRect& bar : out.Bars) bar.X -= left, bar.Y -= top;
  out.Width = out.Bars.empty() ? 0 : right - left;
  out.Height = out.Bars.empty() ? 0 : bottom - top;
  // What a symbol shows beneath its bars: the data with the check digits the code added.
  out.Text = symbol->text[0] != 0 ? rtl::Utf8ToString(reinterpret_cast<const char*>(symbol->text)) : data;
  if (out.Bars.empty() || out.Width <= 0 || out.Height <= 0) {
    out.Bars.clear();
    out.Error = u"штрихкод " + kindName + u" не удалось построить";
  }
  return out;
}

TBarcodeDrawing LayoutBarcode(const TBarcodeItem& item, const TFontSpec& font, TTextMeasurer& measurer) {
  TBarcodeDrawing drawing;
  TBarcodeSymbol symbol = EncodeBarcode(item.Kind, item.Data);
  if (!symbol.Error.empty()) {
    drawing.Error = std::move(symbol.Error);
    return drawing;
  }
  // Bars stand square to the page: a code turns by quarter turns only.
  const TTurnedBox box = TurnBox(item, (((item.Rotation % 360) + 360) % 360 + 45) / 90 * 90);
  double textHeight = 0;
  TFontMetrics metrics;
  if (item.ShowText && !symbol.Text.empty()) {
    metrics = measurer.Metrics(font);
    textHeight = std::min(metrics.Height, box.Across / 2);
  }
  const double areaWidth = box.Along, areaHeight = box.Across - textHeight;
  double sx = areaWidth / symbol.Width, sy = areaHeight / symbol.Height, left = 0, top = 0;
  if (symbol.TwoD) {
    sx = sy = std::min(sx, sy);
    left = (areaWidth - symbol.Width * sx) / 2;
    top = (areaHeight - symbol.Height * sy) / 2;
  }
  for (const TPlacedRect& bar : symbol.Bars) {
    const double a0 = left + bar.X * sx, a1 = left + (bar.X + bar.Width) * sx;
    const double d0 = top + bar.Y * sy, d1 = top + (bar.Y + bar.Height) * sy;
    const double x0 = box.X(a0, d0), y0 = box.Y(a0, d0), x1 = box.X(a1, d1), y1 = box.Y(a1, d1);
    drawing.Bars.push_back({std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)});
  }
  if (textHeight > 0) {
    const double width = measurer.Width(font, symbol.Text);
    const double along = std::max(0.0, (areaWidth - width) / 2);
    const double baseline = box.Across - textHeight + metrics.Ascent;
    drawing.Texts.push_back({box.X(along, baseline), box.Y(along, baseline), item.Font, symbol.Text, box.Angle});
  }
  return drawing;
}

}  // namespace frx
