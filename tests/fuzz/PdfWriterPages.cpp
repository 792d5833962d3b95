// The PDF writer's input: pages of every kind of object (texts with and without tags, every fill,
// hatch and gradient, shapes, pictures, codes, lines, plain runs and clips), their places, sizes
// and styles taken from the bytes. Each either gives a whole PDF or raises EfrxError, and the PDF
// is held to its size limit.
#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

class TBytes {
 public:
  TBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // A coordinate from well inside the page to past its limits, either sign.
  double Mm() { return (static_cast<int>(Byte()) - 32) * 2.5 + Byte() / 100.0; }
  std::uint32_t Colour() { return Byte() == 255 ? frx::kNoColor : static_cast<std::uint32_t>(Byte()) << 16 | Byte() << 8 | Byte(); }
  String Text() {
    String s;
    for (int n = Byte() % 40; n > 0 && More(); --n) {
      const std::uint8_t b = Byte();
      // Cyrillic, Latin, tags' brackets, surrogates and controls alike.
      s += b < 32 ? static_cast<char16_t>(b) : b < 64 ? static_cast<char16_t>(0x0400 + b) : b < 80 ? static_cast<char16_t>(0xD800 + b) : static_cast<char16_t>(b);
    }
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void Box(TBytes& in, frx::TBoxItem& box) {
  box.X = in.Mm(), box.Y = in.Mm(), box.Width = in.Mm(), box.Height = in.Mm();
  box.Fill = in.Colour();
  box.Hatch = static_cast<frx::THatch>(in.Byte() % 7);
  box.HatchColor = in.Colour();
  box.Gradient = static_cast<frx::TGradient>(in.Byte() % 7);
  box.GradientEnd = in.Colour();
  box.Frame.Sides = in.Byte() & 15;
  box.Frame.Pen = {in.Byte() / 20.0, in.Colour(), static_cast<frx::TLineStyle>(in.Byte() % 6)};
}

// A PNG of 2 x 2 pixels, whole or cut short.
std::string Png(std::uint8_t cut) {
  static const std::string png(
      "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00"
      "\xFD\xD4\x9A\x73\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9C\x63\xF8\xCF\xC0\xC0\x00\xC2\x0C\xFF\x81\x00\x00\x1F\xEE\x05"
      "\xFB\x0B\xD9\x68\x8B\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
      75);
  return cut < 200 ? png : png.substr(0, cut % png.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TBytes in(data, size);
  frx::TPreparedDocument document;
  document.AddFont({});
  for (int pages = 0; pages < 3 && in.More(); ++pages) {
    frx::TPreparedPage& page = document.Pages.emplace_back();
    page.Width = 10 + in.Byte() * 2, page.Height = 10 + in.Byte() * 2;
    for (int objects = 0; objects < 40 && in.More(); ++objects) {
      switch (in.Byte() % 8) {
        case 0:
        case 1: {
          frx::TMemoItem memo;
          Box(in, memo);
          memo.Text = in.Text();
          memo.HAlign = static_cast<frx::THorzAlign>(in.Byte() % 4);
          memo.VAlign = static_cast<frx::TVertAlign>(in.Byte() % 3);
          memo.WordWrap = in.Byte() & 1;
          memo.Rotation = (in.Byte() % 4) * 90;
          memo.Clip = in.Byte() & 1;
          memo.RightToLeft = in.Byte() & 1;
          memo.Html = in.Byte() & 1;
          page.Objects.emplace_back(std::move(memo));
          break;
        }
        case 2: {
          frx::TShapeItem shape;
          Box(in, shape);
          shape.Kind = static_cast<frx::TShapeKind>(in.Byte() % 7);
          shape.Curve = in.Byte() / 10.0;
          page.Objects.emplace_back(shape);
          break;
        }
        case 3: {
          frx::TPictureItem picture;
          Box(in, picture);
          picture.Picture = document.AddPicture(Png(in.Byte()));
          picture.Stretched = in.Byte() & 1;
          picture.KeepAspectRatio = in.Byte() & 1;
          picture.Center = in.Byte() & 1;
          page.Objects.emplace_back(picture);
          break;
        }
        case 4: {
          frx::TBarcodeItem code;
          Box(in, code);
          static const char16_t* const kinds[] = {u"bcCode128", u"bcCode39", u"bcCodeEAN13", u"bcCodeQR", u"bcCodePDF417", u"нет"};
          code.Kind = kinds[in.Byte() % 6];
          code.Data = in.Text();
          code.ShowText = in.Byte() & 1;
          code.Rotation = (in.Byte() % 4) * 90;
          page.Objects.emplace_back(std::move(code));
          break;
        }
        case 5: page.Objects.emplace_back(frx::TLineItem{in.Mm(), in.Mm(), in.Mm(), in.Mm(), in.Byte() / 20.0, in.Colour(),
                                                         static_cast<frx::TLineStyle>(in.Byte() % 6)});
          break;
        case 6: page.Rects.push_back({in.Mm(), in.Mm(), in.Mm(), in.Mm(), in.Byte() / 20.0, in.Colour()}); break;
        default: {
          frx::TTextRun run;
          run.X = in.Mm(), run.Y = in.Mm();
          run.Text = in.Text();
          page.Texts.push_back(std::move(run));
        }
      }
    }
  }
  frx::TPdfInfo info{u"Заголовок", in.Text(), u"s"};
  info.MaxBytes = 4 << 20;
  std::string pdf;
  try {
    pdf = frx::RenderPdf(document, info);
  } catch (const EfrxError& e) {
    if (e.Message().empty()) std::abort();
    return 0;
  }
  if (pdf.size() > info.MaxBytes || pdf.rfind("%PDF-", 0) != 0 || pdf.find("%%EOF") == std::string::npos) std::abort();
  return 0;
}
