#pragma once
// Prepared pages drawn into a PDF with cairo, fonts through fontconfig and embedded as subsets.

#include "Platform/Report/PagePainter.h"

#include <map>
#include <string>
#include <tuple>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace frx {

struct TPdfInfo {
  String Title;
  String Author;
  String Subject;
};

class TCairoPdfPainter final : public IPagePainter {
 public:
  // The PDF grows in output; it is complete once Finish has run.
  TCairoPdfPainter(std::string& output, const TPdfInfo& info);
  ~TCairoPdfPainter() override;
  TCairoPdfPainter(const TCairoPdfPainter&) = delete;
  TCairoPdfPainter& operator=(const TCairoPdfPainter&) = delete;

  void BeginPage(double width, double height) override;
  void Rect(const TRectItem& rect) override;
  void Line(const TLineItem& line) override;
  void Text(const TTextRun& run, const TFontSpec& font) override;
  void EndPage() override;
  // Raises EfrxError when cairo failed anywhere on the way.
  void Finish();

 private:
  void SetColor(std::uint32_t color);
  std::string& output_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  std::map<std::tuple<String, double, bool, bool>, struct _cairo_scaled_font*> fonts_;
  const void* currentFont_ = nullptr;
  std::uint32_t currentColor_ = 0xFFFFFFFFu;
};

// The whole document as an unprotected PDF.
std::string RenderPdf(const TPreparedDocument& document, const TPdfInfo& info);

}  // namespace frx
