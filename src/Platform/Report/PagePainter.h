#pragma once
// One interface that draws prepared pages: cairo into PDF, Qt's QPainter on screen and paper, and
// a recording painter for tests. Every painter gets the same calls in millimetres.

#include "Platform/Report/PreparedPages.h"

#include <vector>

namespace frx {

class IPagePainter {
 public:
  virtual ~IPagePainter() = default;
  virtual void BeginPage(double width, double height) = 0;
  virtual void Rect(const TRectItem& rect) = 0;
  virtual void Line(const TLineItem& line) = 0;
  virtual void Text(const TTextRun& run, const TFontSpec& font) = 0;
  virtual void EndPage() = 0;
};

// Paints one page: rectangles, then lines, then text, each in document order.
void PaintPage(const TPreparedDocument& document, int index, IPagePainter& painter);
void PaintAll(const TPreparedDocument& document, IPagePainter& painter);

// Keeps every call as a line of text, for comparing what two ways of painting drew.
class TRecordingPainter final : public IPagePainter {
 public:
  void BeginPage(double width, double height) override;
  void Rect(const TRectItem& rect) override;
  void Line(const TLineItem& line) override;
  void Text(const TTextRun& run, const TFontSpec& font) override;
  void EndPage() override;

  const std::vector<String>& Calls() const { return calls_; }
  // The texts drawn on each page, in order.
  std::vector<std::vector<String>> PageTexts() const;

 private:
  std::vector<String> calls_;
  std::vector<std::vector<String>> texts_;
};

}  // namespace frx
