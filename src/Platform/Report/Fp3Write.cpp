// Writing prepared reports (.fp3) as FastReport's preview saves them: one band a page holds the
// objects, each named through the dictionary after a template object of its kind and giving what
// differs from the component's defaults.
#include "Platform/Report/Fp3.h"

#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportFonts.h"
#include "Platform/Report/ReportXml.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Strings.h"

#include <algorithm>
#include <new>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace frx {

namespace {

class TWriter {
 public:
  explicit TWriter(const TPreparedDocument& document) : doc_(document) {}

  std::string Run() {
    // Room for the whole text at once: growing it copies all written so far into fresh pages.
    std::size_t bound = 4096;
    for (int i = 0; i < doc_.PageCount(); ++i) {
      const TPreparedPage& page = *doc_.Page(i);
      bound += 64 + 320 * (page.Objects.size() + page.Rects.size() + page.Lines.size() + page.Texts.size());
      for (const TPageObject& object : page.Objects)
        if (const auto* memo = std::get_if<TMemoItem>(&object)) bound += 3 * memo->Text.size();
      for (const TTextRun& run : page.Texts) bound += 3 * run.Text.size();
    }
    for (const auto& picture : doc_.Pictures) bound += 64 + 2 * picture->Bytes().size();
    out_.reserve(bound);
    out_ += "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n<preparedreport>\n<previewpages>\n";
    for (int i = 0; i < doc_.PageCount(); ++i) WritePage(*doc_.Page(i));
    out_ += "</previewpages>\n";
    WriteOutline();
    if (!doc_.Pictures.empty()) {
      out_ += "<picturecache>\n";
      for (const auto& picture : doc_.Pictures) {
        out_ += "<item Picture.PropData=\"";
        Hex(PropData(*picture));
        out_ += "\"/>\n";
      }
      out_ += "</picturecache>\n";
    }
    // Pages of one size share a template page; the first holds the objects every page names (a
    // document without pages still has it, for the dictionary).
    if (sizes_.empty()) sizes_.emplace_back(209.97, 296.97);
    out_ += "<sourcepages>\n";
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
      out_ += "<TfrxReportPage Name=\"Page" + std::to_string(i + 1) + "\"";
      Number("PaperWidth", sizes_[i].first);
      Number("PaperHeight", sizes_[i].second);
      out_ += " PaperSize=\"256\" LeftMargin=\"0\" RightMargin=\"0\" TopMargin=\"0\" BottomMargin=\"0\"";
      if (sizes_[i].first > sizes_[i].second) out_ += " Orientation=\"poLandscape\"";
      out_ += ">\n";
      if (i == 0) {
        out_ += "<TfrxMasterData Name=\"Band1\" Left=\"0\" Top=\"0\"";
        Number("Width", sizes_[0].first / kMmPerPixel);
        Number("Height", sizes_[0].second / kMmPerPixel);
        out_ += ">\n<TfrxMemoView Name=\"Memo1\"/>\n<TfrxLineView Name=\"Line1\"/>\n<TfrxShapeView Name=\"Shape1\"/>\n"
                "<TfrxPictureView Name=\"Picture1\"/>\n<TfrxBarCodeView Name=\"BarCode1\"/>\n"
                "<TfrxBarcode2DView Name=\"Barcode2D1\"/>\n<TfrxCheckBoxView Name=\"CheckBox1\"/>\n";
        for (std::size_t k = 0; k < unsupported_.size(); ++k)
          out_ += '<' + unsupported_[k] + " Name=\"Unsupported" + std::to_string(k + 1) + "\"/>\n";
        out_ += "</TfrxMasterData>\n";
      }
      out_ += "</TfrxReportPage>\n";
    }
    out_ += "</sourcepages>\n<dictionary>\n<b1 name=\"Page0.Band1\"/>\n<m1 name=\"Page0.Memo1\"/>\n"
            "<l1 name=\"Page0.Line1\"/>\n<s1 name=\"Page0.Shape1\"/>\n<p1 name=\"Page0.Picture1\"/>\n"
            "<c1 name=\"Page0.BarCode1\"/>\n<q1 name=\"Page0.Barcode2D1\"/>\n<k1 name=\"Page0.CheckBox1\"/>\n";
    for (std::size_t k = 0; k < unsupported_.size(); ++k)
      out_ += "<x" + std::to_string(k + 1) + " name=\"Page0.Unsupported" + std::to_string(k + 1) + "\"/>\n";
    out_ += "</dictionary>\n</preparedreport>\n";
    return std::move(out_);
  }

 private:
  void WritePage(const TPreparedPage& page) {
    std::size_t templ = 0;
    while (templ < sizes_.size() && (sizes_[templ].first != page.Width || sizes_[templ].second != page.Height)) ++templ;
    if (templ == sizes_.size()) sizes_.emplace_back(page.Width, page.Height);
    const std::string tag = "page" + std::to_string(templ);
    out_ += '<' + tag + ">\n<b1 t=\"0\"";
    Number("h", page.Height / kMmPerPixel);
    out_ += ">\n";
    for (const TPageObject& object : page.Objects) std::visit([this](const auto& o) { Write(o); }, object);
    // The plain runs, rectangles and lines of the earlier engine, as the objects that draw them.
    for (const TRectItem& r : page.Rects) {
      TShapeItem shape;
      shape.X = r.X, shape.Y = r.Y, shape.Width = r.Width, shape.Height = r.Height;
      shape.Frame.Pen = {r.LineWidth, r.Color, TLineStyle::lsSolid};
      Write(shape);
    }
    for (const TLineItem& l : page.Lines) Write(l);
    for (const TTextRun& run : page.Texts) WriteRun(run);
    out_ += "</b1>\n</" + tag + ">\n";
  }

  void WriteRun(const TTextRun& run) {
    const TFontSpec font = doc_.FontAt(run.Font);
    const TFontMetrics metrics = measurer_.Metrics(font);
    TMemoItem memo;
    memo.X = run.X;
    memo.Y = run.Y - metrics.Ascent;
    memo.Width = measurer_.Width(font, run.Text) + 1;
    memo.Height = metrics.Height;
    memo.Text = run.Text;
    memo.Font = run.Font;
    memo.WordWrap = false;
    memo.GapX = memo.GapY = 0;
    memo.Clip = false;
    memo.Rotation = (static_cast<int>(std::lround(run.Angle)) % 360 + 360) % 360 / 90 * 90;
    Write(memo);
  }

  void Box(const char* tag, const TBoxItem& b, bool fill = true) {
    out_ += '<';
    out_ += tag;
    Number("l", b.X / kMmPerPixel);
    Number("t", b.Y / kMmPerPixel);
    Number("w", b.Width / kMmPerPixel);
    Number("h", b.Height / kMmPerPixel);
    if (fill && b.Gradient != TGradient::None) {
      static const char* const kStyles[] = {"", "gsHorizontal", "gsVertical", "gsElliptic", "gsRectangle", "gsVertCenter", "gsHorizCenter"};
      out_ += std::string(" FillType=\"ftGradient\" Fill.GradientStyle=\"") + kStyles[static_cast<int>(b.Gradient)] + '"';
      Color("Fill.StartColor", b.Fill);
      Color("Fill.EndColor", b.GradientEnd);
    } else if (fill && b.Fill != kNoColor) {
      Color("Color", b.Fill);
    }
    if (fill && b.Hatch != THatch::None) {
      static const char* const kHatches[] = {"", "bsHorizontal", "bsVertical", "bsFDiagonal", "bsBDiagonal", "bsCross", "bsDiagCross"};
      out_ += std::string(" Fill.Style=\"") + kHatches[static_cast<int>(b.Hatch)] + '"';
      Color("Fill.ForeColor", b.HatchColor);
      // A hatch over no background: the brush's own background is none.
      if (b.Fill == kNoColor) out_ += " Fill.BackColor=\"536870911\"";
    }
    const int sides = b.Frame.Sides;
    const int typ = ((sides & TFrameSpec::fLeft) ? fr3::ftLeft : 0) | ((sides & TFrameSpec::fRight) ? fr3::ftRight : 0) |
                    ((sides & TFrameSpec::fTop) ? fr3::ftTop : 0) | ((sides & TFrameSpec::fBottom) ? fr3::ftBottom : 0);
    if (typ != 0) out_ += " Frame.Typ=\"" + std::to_string(typ) + '"';
    Pen(b.Frame.Pen);
  }

  void Pen(const TPenSpec& pen) {
    if (pen.Width != kMmPerPixel) Number("Frame.Width", pen.Width / kMmPerPixel);
    if (pen.Color != 0) Color("Frame.Color", pen.Color);
    static const char* const kStyles[] = {"fsSolid", "fsDash", "fsDot", "fsDashDot", "fsDashDotDot", "fsDouble"};
    if (pen.Style != TLineStyle::lsSolid) out_ += std::string(" Frame.Style=\"") + kStyles[static_cast<int>(pen.Style)] + '"';
  }

  void Font(int index) {
    const TFontSpec font = doc_.FontAt(index);
    if (font.Name != u"Arial") Text("Font.Name", font.Name);
    // The component keeps a font's height in pixels; a size that is not a whole number of them is
    // given in points as well.
    const double height = font.Size * 96 / 72;
    if (std::fabs(height - 13) > 1e-9) {
      out_ += " Font.Height=\"-" + std::to_string(std::lround(height)) + '"';
      if (std::fabs(height - std::round(height)) > 1e-9) Number("Font.Size", font.Size);
    }
    const int style = (font.Bold ? 1 : 0) | (font.Italic ? 2 : 0) | (font.Underline ? 4 : 0) | (font.StrikeOut ? 8 : 0);
    if (style != 0) out_ += " Font.Style=\"" + std::to_string(style) + '"';
    if (font.Color != 0) Color("Font.Color", font.Color);
  }

  // An object of a class not drawn goes back as it came: its class through the dictionary, so
  // that a class of any name is read again as that class.
  void WriteUnsupported(const TMemoItem& m) {
    const TUnsupportedObject& object = *m.Unsupported;
    std::size_t k = 0;
    while (k < unsupported_.size() && unsupported_[k] != object.Class) ++k;
    if (k == unsupported_.size()) unsupported_.push_back(object.Class);
    Box(("x" + std::to_string(k + 1)).c_str(), object.Box);
    Text("Name", object.Name);
    Font(m.Font);
    out_ += "/>\n";
  }

  void Write(const TMemoItem& m) {
    if (m.Unsupported) {
      WriteUnsupported(m);
      return;
    }
    Box("m1", m);
    Font(m.Font);
    static const char* const kH[] = {"haLeft", "haRight", "haCenter", "haBlock"};
    static const char* const kV[] = {"vaTop", "vaBottom", "vaCenter"};
    if (m.HAlign != THorzAlign::haLeft) out_ += std::string(" HAlign=\"") + kH[static_cast<int>(m.HAlign)] + '"';
    if (m.VAlign != TVertAlign::vaTop) out_ += std::string(" VAlign=\"") + kV[static_cast<int>(m.VAlign)] + '"';
    if (!m.WordWrap) out_ += " WordWrap=\"False\"";
    if (m.GapX != 2 * kMmPerPixel) Number("GapX", m.GapX / kMmPerPixel);
    if (m.GapY != 1 * kMmPerPixel) Number("GapY", m.GapY / kMmPerPixel);
    if (m.LineSpacing != 2 * kMmPerPixel) Number("LineSpacing", m.LineSpacing / kMmPerPixel);
    if (m.Rotation != 0) out_ += " Rotation=\"" + std::to_string(m.Rotation) + '"';
    if (m.CharSpacing != 0) Number("CharSpacing", m.CharSpacing / kMmPerPixel);
    if (m.ParagraphGap != 0) Number("ParagraphGap", m.ParagraphGap / kMmPerPixel);
    if (m.Underlines) out_ += " Underlines=\"True\"";
    if (!m.Clip) out_ += " Clipped=\"False\"";
    if (m.Html) out_ += " AllowHTMLTags=\"True\"";
    Text("u", m.Text);
    out_ += "/>\n";
  }

  void Write(const TShapeItem& s) {
    // The component's shapes have no polygon: one is kept as its outline.
    if (s.Kind == TShapeKind::skPolygon) {
      for (std::size_t i = 0; i < s.Points.size() && s.Points.size() > 1; ++i) {
        const TShapePoint& a = s.Points[i];
        const TShapePoint& b = s.Points[(i + 1) % s.Points.size()];
        Write(TLineItem{s.X + a.X, s.Y + a.Y, s.X + b.X, s.Y + b.Y, s.Frame.Pen.Width, s.Frame.Pen.Color, s.Frame.Pen.Style});
      }
      return;
    }
    Box("s1", s);
    static const char* const kShapes[] = {"skRectangle", "skRoundRectangle", "skEllipse", "skTriangle", "skDiamond", "skDiagonal1", "skDiagonal2"};
    if (s.Kind != TShapeKind::skRectangle) out_ += std::string(" Shape=\"") + kShapes[static_cast<int>(s.Kind)] + '"';
    if (s.Curve != 2) Number("Curve", s.Curve / kMmPerPixel);
    out_ += "/>\n";
  }

  void Write(const TPictureItem& p) {
    Box("p1", p);
    if (p.Picture >= 0 && static_cast<std::size_t>(p.Picture) < doc_.Pictures.size())
      out_ += " ImageIndex=\"" + std::to_string(p.Picture + 1) + '"';
    if (!p.Stretched) out_ += " Stretched=\"False\"";
    if (!p.KeepAspectRatio) out_ += " KeepAspectRatio=\"False\"";
    if (p.Center) out_ += " Center=\"True\"";
    out_ += "/>\n";
  }

  void Write(const TBarcodeItem& b) {
    const bool twoD = b.Kind == u"bcCodeQR" || b.Kind == u"bcCodeMicroQR" || b.Kind == u"bcCodePDF417" ||
                      b.Kind == u"bcCodeDataMatrix" || b.Kind == u"bcCodeAztec";
    Box(twoD ? "q1" : "c1", b);
    Font(b.Font);
    if (b.Kind != (twoD ? u"bcCodeQR" : u"bcCode39")) Text("BarType", b.Kind);
    if (!b.ShowText) out_ += " ShowText=\"False\"";
    if (b.Rotation != 0) out_ += " Rotation=\"" + std::to_string(b.Rotation) + '"';
    Text("u", b.Data);
    out_ += "/>\n";
  }

  void Write(const TCheckItem& k) {
    Box("k1", k);
    if (!k.Checked) out_ += " Checked=\"False\"";
    static const char* const kChecked[] = {"csCross", "csCheck", "csLineCross", "csPlus"};
    static const char* const kUnchecked[] = {"usEmpty", "usCross", "usLineCross", "usMinus"};
    const int style = std::min<int>(k.Style, 3);
    if (k.Checked && style != 1) out_ += std::string(" CheckStyle=\"") + kChecked[style] + '"';
    if (!k.Checked && style != 0) out_ += std::string(" UncheckStyle=\"") + kUnchecked[style] + '"';
    if (k.Color != 0) Color("CheckColor", k.Color);
    out_ += "/>\n";
  }

  void Write(const TLineItem& l) {
    TBoxItem box;
    box.X = l.X1, box.Y = l.Y1, box.Width = l.X2 - l.X1, box.Height = l.Y2 - l.Y1;
    out_ += "<l1";
    // The component draws a line along its box: one of its sides, or across it when diagonal.
    Number("l", box.X / kMmPerPixel);
    Number("t", box.Y / kMmPerPixel);
    Number("w", box.Width / kMmPerPixel);
    Number("h", box.Height / kMmPerPixel);
    if (box.Width != 0 && box.Height != 0) out_ += " Diagonal=\"True\"";
    Pen({l.Width, l.Color, l.Style});
    out_ += "/>\n";
  }

  void WriteOutline() {
    if (doc_.Outline.empty()) {
      out_ += "<outline/>\n";
      return;
    }
    out_ += "<outline>\n";
    int open = -1;  // the level of the innermost item left open
    for (const TOutlineItem& item : doc_.Outline) {
      const int level = std::clamp(item.Level, 0, open + 1);
      for (; open >= level; --open) out_ += "</item>\n";
      out_ += "<item";
      Text("text", item.Text);
      out_ += " page=\"" + std::to_string(item.Page) + '"';
      Number("top", item.Top / kMmPerPixel);
      out_ += ">\n";
      open = level;
    }
    for (; open >= 0; --open) out_ += "</item>\n";
    out_ += "</outline>\n";
  }

  void Number(const char* name, double value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    // Seven decimals of a unit keep a millimetre's six through the reader's rounding.
    char buffer[32];
    out_.append(buffer, xml::WriteSevenDecimals(buffer, value));
    out_ += '"';
  }

  // Delphi's colour: blue in the high byte.
  void Color(const char* name, std::uint32_t rgb) {
    const std::uint32_t bgr = (rgb & 0xFF) << 16 | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
    out_ += std::string(" ") + name + "=\"" + std::to_string(bgr) + '"';
  }

  void Text(const char* name, std::u16string_view text) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    // Runs between the characters to escape go in whole: a character at a time into the document
    // cost more than the rest of a memo.
    const std::string utf8 = rtl::StringToUtf8(text);
    std::size_t from = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const char* escape = nullptr;
      switch (utf8[i]) {
        case '<': escape = "&lt;"; break;
        case '>': escape = "&gt;"; break;
        case '&': escape = "&amp;"; break;
        case '"': escape = "&quot;"; break;
        case '\r': escape = "&#13;"; break;
        case '\n': escape = "&#10;"; break;
        case '\t': escape = "&#9;"; break;
        default: continue;
      }
      out_.append(utf8, from, i - from);
      out_ += escape;
      from = i + 1;
    }
    out_.append(utf8, from, std::string::npos);
    out_ += '"';
  }

  void Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
      out_ += kDigits[c >> 4];
      out_ += kDigits[c & 15];
    }
  }

  // A picture as the component's picture property keeps it: its graphic class, then the file
  // (bitmaps and JPEG images with their length first).
  static std::string PropData(const TPicture& picture) {
    std::string cls;
    bool sized = false;
    switch (picture.Format()) {
      case TPictureFormat::pfPng: cls = "TPngImage"; break;
      case TPictureFormat::pfJpeg: cls = "TJPEGImage", sized = true; break;
      case TPictureFormat::pfBmp: cls = "TBitmap", sized = true; break;
      default: cls = "TPngImage"; break;
    }
    std::string data(1, static_cast<char>(cls.size()));
    data += cls;
    if (sized) {
      const std::uint32_t n = static_cast<std::uint32_t>(picture.Bytes().size());
      for (int i = 0; i < 4; ++i) data += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    data += picture.Bytes();
    return data;
  }

  const TPreparedDocument& doc_;
  std::string out_;
  std::vector<std::pair<double, double>> sizes_;
  std::vector<std::string> unsupported_;  // the classes of objects not drawn, in the order met
  TTextMeasurer measurer_;
};

}  // namespace

std::string WriteFp3(const TPreparedDocument& document) { return TWriter(document).Run(); }

String PreparedFileToPdf(const String& fp3File, const String& pdfFile, std::vector<String>* notices) {
  try {
    if (const String problem = rtl::InputFileProblem(fp3File); !problem.empty())
      return u"Файл \"" + fp3File + u"\" " + problem + u".";
    const String noPages = u"В подготовленном отчете \"" + fp3File + u"\" нет страниц.";
    const TPdfInfo info{ChangeFileExt(ExtractFileName(fp3File), String()), String(), String()};
    const std::shared_ptr<const IByteSource> bytes = FileBytes(fp3File);
    const std::size_t fontNotices = FontNoticeCount();
    const auto withFontNotices = [&](std::vector<String> told) {
      for (String& notice : FontNoticesFrom(fontNotices)) told.push_back(std::move(notice));
      return told;
    };
    if (IsFp3(bytes->Read(0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes->Size(), 4096))))) {
      // Each page is drawn as the read checks it: one parse a page, and none held.
      RenderPdfFile(
          [&](IPagePainter& painter) {
            TPreparedDocument document;
            int pages = 0;
            ReadFp3(bytes, document, [&](const TPreparedDocument& read, const TPreparedPage& page) {
              PaintPage(read, page, painter);
              ++pages;
            });
            if (pages == 0) throw EfrxError(noPages);
            if (notices != nullptr) *notices = withFontNotices(document.Notices);
          },
          info, pdfFile);
      return String();
    }
    // Files saved by earlier versions hold our own form of prepared pages: those are read too.
    TfrxPreviewPages pages;
    pages.LoadFromFile(fp3File);
    const TPreparedDocument& document = pages.Document();
    if (document.PageCount() == 0) return noPages;
    RenderPdfFile(document, info, pdfFile);
    if (notices != nullptr) *notices = withFontNotices(document.Notices);
    return String();
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

}  // namespace frx
