#pragma once
// Prepared pages written as PDF directly: page content streams of our own, the glyphs of the
// faces cairo and HarfBuzz pick (the same ones the layout measured), fonts embedded as subsets
// (hb-subset) with a character map for search and copy. It writes what cairo wrote for these pages
// at a fraction of its cost: a register of a thousand pages spends its time in the engine, not here.

#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Report/ReportShaping.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

struct libdeflate_compressor;

namespace frx {

class TPdfWriter final : public IPagePainter {
 public:
  // The PDF goes to the sink as it is written (false from the sink fails the PDF).
  TPdfWriter(std::function<bool(std::string_view)> sink, const TPdfInfo& info);
  ~TPdfWriter() override;
  TPdfWriter(const TPdfWriter&) = delete;
  TPdfWriter& operator=(const TPdfWriter&) = delete;

  void BeginPage(double width, double height) override;
  void Rect(const TRectItem& rect) override;
  void Line(const TLineItem& line) override;
  void Text(const TTextRun& run, const TFontSpec& font) override;
  void FillRect(double x, double y, double width, double height, std::uint32_t color) override;
  void Polygon(const std::vector<TPoint>& points, const TPenSpec& pen, std::uint32_t fill) override;
  void Ellipse(double x, double y, double width, double height, const TPenSpec& pen, std::uint32_t fill) override;
  void Picture(const TPicture& picture, double x, double y, double width, double height) override;
  void PushClip(double x, double y, double width, double height) override;
  void PopClip() override;
  void EndPage() override;
  // One tiling pattern a style and colour, written once: a hatched row costs a rectangle.
  void Hatch(double x, double y, double width, double height, THatch hatch, std::uint32_t color) override;
  // An axial, radial or triangle-mesh shading of the PDF itself: smooth at any zoom.
  bool Gradient(const TBoxItem& box) override;
  // An object's many strokes (a memo's rules) go down as one group, which the next object drawn
  // alike shares as a form; a few (frames) gather on with the next object's.
  void EndObject() override;
  // Ends the first part of the page: what it has so far is written as a content stream that ends
  // in the state it began with (texts closed, clips left), and the page keeps its place. The part
  // returned is finished later by ResumePage, its painting and EndPage, in any order of pages.
  int SuspendPage();
  // The place of a page all drawn later, without a first part: its page costs no more than one
  // written whole. Finished as a suspended one.
  int ReservePage(double width, double height);
  void ResumePage(int part);
  // Writes the fonts, the page tree and the cross-reference table; raises EfrxError when the sink
  // refused bytes or a font could not be embedded.
  void Finish();

 private:
  struct Font;
  Font& FontOfFace(cairo_scaled_font_t* scaled);
  Font& PlainFont(const TFontSpec& spec);
  void ShapedText(const TTextRun& run, const TFontSpec& font);
  void UseFont(Font& font, double size);
  void Emit(std::string_view bytes);
  int NewObject();
  void BeginObject(int number);
  // A stream object of the given dictionary entries, its data compressed.
  void StreamObject(int number, std::string_view entries, std::string_view data, bool compress = true);
  // The composite font's object.
  int WriteFont(Font& font);
  int WriteImage(const TPicture& picture);
  void Num(double v);
  void FillColor(std::uint32_t color);
  bool StrokePen(const TPenSpec& pen);
  void FillAndStroke(const std::function<void()>& path, const TPenSpec& pen, std::uint32_t fill);
  void StrokeColor(std::uint32_t color);
  void LineWidth(double points);
  void Dash(TLineStyle style, double width);
  void CloseText();
  void Flip();
  void Flush();
  bool FlushShared();
  void Forget();

  std::function<bool(std::string_view)> sink_;
  TPdfInfo info_;
  bool failed_ = false;
  std::uint64_t written_ = 0;
  std::vector<std::uint64_t> offsets_;  // by object number - 1
  std::vector<int> pages_;
  // Pages written in two parts: the page's object number and its first content stream.
  struct Suspended {
    int page = 0, contents = 0;
    double width = 0, height = 0;
  };
  std::vector<Suspended> suspended_;
  int resumed_ = -1;
  double pageHeight_ = 0;
  double pageWidth_ = 0;
  bool inPage_ = false;
  std::string content_;
  std::string packed_;
  ::libdeflate_compressor* deflate_ = nullptr;

  std::vector<std::unique_ptr<Font>> fonts_;
  std::map<std::tuple<String, double, bool, bool>, Font*> plain_;
  std::unordered_map<std::string, Font*> byFace_;
  TFontSpec lastSpec_;
  Font* lastFont_ = nullptr;
  std::map<const TPicture*, std::pair<int, int>> images_;  // name number, object
  // By style, colour and the page's height, which the pattern's space starts from: name number, object.
  std::map<std::tuple<THatch, std::uint32_t, double>, std::pair<int, int>> patterns_;
  // By style and the two colours, in the unit square: name number, object.
  std::map<std::tuple<TGradient, std::uint32_t, std::uint32_t>, std::pair<int, int>> shadings_;
  // Many strokes of one pen drawn alike on many pages (a memo's rules on every page of a register):
  // by their path from the first stroke's start and their pen, as a form each page places.
  std::map<std::string, std::pair<int, int>> strokeForms_;  // name number, object
  std::vector<long long> formPath_;

  // What the page's graphics state holds; forgotten on leaving a clip.
  Font* currentFont_ = nullptr;
  double currentSize_ = 0;
  std::uint32_t fill_ = 0xFFFFFFFFu;
  std::uint32_t stroke_ = 0xFFFFFFFFu;
  double width_ = -1;
  bool dashed_ = false;
  bool inText_ = false;
  // The text object's line matrix is the upright flip at these hundredths of a point.
  bool placed_ = false;
  long long placedX_ = 0, placedY_ = 0;
  int clips_ = 0;
  std::vector<TLineItem> pending_;
  TPenSpec pendingPen_;
  TTextShaper shaper_;
  std::string hex_;
};

}  // namespace frx
