#pragma once
// Prepared pages drawn into a PDF with cairo, fonts through fontconfig and embedded as subsets.

#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportShaping.h"

#include <functional>
#include <map>
#include <string>
#include <tuple>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace frx {

class TPdfWriter;

struct TPdfInfo {
  String Title;
  String Author;
  String Subject;
  // Past this many bytes the PDF is refused (EfrxError) rather than the disk filled.
  std::uint64_t MaxBytes = kMaxPdfBytes;
};

class TCairoPdfPainter final : public IPagePainter {
 public:
  // The PDF grows in output; it is complete once Finish has run.
  TCairoPdfPainter(std::string& output, const TPdfInfo& info);
  // The PDF goes to the sink as cairo writes it (false from the sink fails the PDF).
  TCairoPdfPainter(std::function<bool(std::string_view)> sink, const TPdfInfo& info);
  ~TCairoPdfPainter() override;
  TCairoPdfPainter(const TCairoPdfPainter&) = delete;
  TCairoPdfPainter& operator=(const TCairoPdfPainter&) = delete;

  void BeginPage(double width, double height) override;
  void Rect(const TRectItem& rect) override;
  void Line(const TLineItem& line) override;
  void Text(const TTextRun& run, const TFontSpec& font) override;
  void FillRect(double x, double y, double width, double height, std::uint32_t color) override;
  bool Gradient(const TBoxItem& box) override;
  void Polygon(const std::vector<TPoint>& points, const TPenSpec& pen, std::uint32_t fill) override;
  void Ellipse(double x, double y, double width, double height, const TPenSpec& pen, std::uint32_t fill) override;
  void Picture(const TPicture& picture, double x, double y, double width, double height) override;
  void PushClip(double x, double y, double width, double height) override;
  void PopClip() override;
  void EndPage() override;
  // Raises EfrxError when cairo failed anywhere on the way.
  void Finish();

 private:
  void SetColor(std::uint32_t color);
  // Sets the pen; false when it draws nothing.
  bool SetPen(const TPenSpec& pen);
  void SetDash(TLineStyle style, double width);
  // Forgets what cairo_restore may have put back.
  void Restored();
  // A run that needs shaping or another face for some characters.
  void ShapedText(const TTextRun& run, const TFontSpec& font);
  // Strokes the lines that wait for one stroke of their common pen.
  void Flush();
  // The run's text as UTF-8, with what a PDF cannot show replaced.
  const char* Utf8(const String& text);
  std::function<bool(std::string_view)> sink_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::map<std::tuple<String, double, bool, bool>, struct _cairo_scaled_font*> fonts_;
  const void* currentFont_ = nullptr;
  // The face asked for last, found without building a key.
  TFontSpec lastSpec_;
  struct _cairo_scaled_font* lastFont_ = nullptr;
  std::uint32_t currentColor_ = 0xFFFFFFFFu;
  bool dashed_ = false;
  // Lines of one pen wait to be stroked as one path, until something of another colour, a fill or
  // a clip is drawn: where the same colour overlaps itself the order is not seen.
  std::vector<TLineItem> pending_;
  TPenSpec pendingPen_;
  std::string utf8_;
  TTextShaper shaper_;
  int clips_ = 0;
  // One image surface a picture, so that the PDF holds each picture once however often it is drawn.
  std::map<const TPicture*, cairo_surface_t*> pictures_;
};

// The whole document as an unprotected PDF.
std::string RenderPdf(const TPreparedDocument& document, const TPdfInfo& info);
// The same into a file, written beside its name as the pages are drawn and renamed into place;
// EfrxError (and no file) when it cannot be built or written.
void RenderPdfFile(const TPreparedDocument& document, const TPdfInfo& info, const String& fileName);
// The same for pages that paint gives the painter as it comes to them.
void RenderPdfFile(const std::function<void(IPagePainter&)>& paint, const TPdfInfo& info, const String& fileName);
// The same for a caller that draws into the writer itself (pages in parts); whatever it raises
// leaves no file.
void WritePdfFile(const std::function<void(TPdfWriter&)>& write, const TPdfInfo& info, const String& fileName);

}  // namespace frx
