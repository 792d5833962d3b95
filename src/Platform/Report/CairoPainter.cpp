#include "Platform/Report/CairoPainter.h"

#include "Platform/Report/PdfWriter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportXml.h"
#include "Platform/Rtl/Files.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cerrno>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace frx {

namespace {

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  const auto& sink = *static_cast<const std::function<bool(std::string_view)>*>(closure);
  return sink(std::string_view(reinterpret_cast<const char*>(data), length)) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

double Pt(double mm) { return mm * kPointsPerMm; }

}  // namespace

TCairoPdfPainter::TCairoPdfPainter(std::string& output, const TPdfInfo& info)
    : TCairoPdfPainter(
          [&output](std::string_view bytes) {
            output.append(bytes);
            return true;
          },
          info) {}

TCairoPdfPainter::TCairoPdfPainter(std::function<bool(std::string_view)> sink, const TPdfInfo& info) : sink_(std::move(sink)) {
  surface_ = cairo_pdf_surface_create_for_stream(Append, &sink_, Pt(209.97), Pt(296.97));
  cairo_pdf_surface_restrict_to_version(surface_, CAIRO_PDF_VERSION_1_5);
  if (!info.Title.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, rtl::StringToUtf8(info.Title).c_str());
  if (!info.Author.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_AUTHOR, rtl::StringToUtf8(info.Author).c_str());
  if (!info.Subject.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_SUBJECT, rtl::StringToUtf8(info.Subject).c_str());
  cr_ = cairo_create(surface_);
}

TCairoPdfPainter::~TCairoPdfPainter() {
  for (auto& [key, font] : fonts_) cairo_scaled_font_destroy(font);
  for (auto& [key, surface] : pictures_) cairo_surface_destroy(surface);
  if (cr_ != nullptr) cairo_destroy(cr_);
  if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

void TCairoPdfPainter::SetColor(std::uint32_t color) {
  if (color == currentColor_) return;
  currentColor_ = color;
  cairo_set_source_rgb(cr_, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0);
}

void TCairoPdfPainter::BeginPage(double width, double height) {
  cairo_pdf_surface_set_size(surface_, Pt(width), Pt(height));
  currentColor_ = 0xFFFFFFFFu;
  currentFont_ = nullptr;
}

void TCairoPdfPainter::Restored() {
  currentColor_ = 0xFFFFFFFFu;
  currentFont_ = nullptr;
  dashed_ = false;
  cairo_set_dash(cr_, nullptr, 0, 0);
}

void TCairoPdfPainter::SetDash(TLineStyle style, double width) {
  const std::vector<double> pattern = DashPattern(style, width);
  if (pattern.empty() && !dashed_) return;
  std::vector<double> points;
  for (double mm : pattern) points.push_back(Pt(mm));
  cairo_set_dash(cr_, points.data(), static_cast<int>(points.size()), 0);
  dashed_ = !points.empty();
}

bool TCairoPdfPainter::SetPen(const TPenSpec& pen) {
  if (pen.Width <= 0 || pen.Color == kNoColor) return false;
  SetColor(pen.Color);
  cairo_set_line_width(cr_, Pt(pen.Width));
  SetDash(pen.Style, pen.Width);
  return true;
}

void TCairoPdfPainter::Flush() {
  if (pending_.empty()) return;
  if (SetPen(pendingPen_)) {
    for (const TLineItem& l : pending_) {
      cairo_move_to(cr_, Pt(l.X1), Pt(l.Y1));
      cairo_line_to(cr_, Pt(l.X2), Pt(l.Y2));
    }
    cairo_stroke(cr_);
  }
  pending_.clear();
}

const char* TCairoPdfPainter::Utf8(const String& text) {
  utf8_.clear();
  AppendPdfUtf8(utf8_, text);
  return utf8_.c_str();
}

void TCairoPdfPainter::Rect(const TRectItem& r) {
  Flush();
  SetColor(r.Color);
  SetDash(TLineStyle::lsSolid, r.LineWidth);
  cairo_set_line_width(cr_, Pt(r.LineWidth));
  cairo_rectangle(cr_, Pt(r.X), Pt(r.Y), Pt(r.Width), Pt(r.Height));
  cairo_stroke(cr_);
}

void TCairoPdfPainter::Line(const TLineItem& l) {
  const TPenSpec pen{l.Width, l.Color, l.Style};
  if (pen.Width <= 0 || pen.Color == kNoColor) return;
  if (!pending_.empty() && !(pen == pendingPen_)) Flush();
  pendingPen_ = pen;
  pending_.push_back(l);
}

void TCairoPdfPainter::Text(const TTextRun& run, const TFontSpec& font) {
  if (!shaper_.Plain(font, run.Text)) {
    ShapedText(run, font);
    return;
  }
  if (!(lastFont_ != nullptr && font.Size == lastSpec_.Size && font.Bold == lastSpec_.Bold &&
        font.Italic == lastSpec_.Italic && font.Name == lastSpec_.Name)) {
    auto key = std::make_tuple(font.Name, font.Size, font.Bold, font.Italic);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) it = fonts_.emplace(key, CreateScaledFont(font)).first;
    lastSpec_ = font;
    lastFont_ = it->second;
  }
  if (currentFont_ != lastFont_) {
    cairo_set_scaled_font(cr_, lastFont_);
    currentFont_ = lastFont_;
  }
  if (!pending_.empty() && font.Color != pendingPen_.Color) Flush();
  SetColor(font.Color);
  if (run.Angle == 0 && run.Scale == 1) {
    cairo_move_to(cr_, Pt(run.X), Pt(run.Y));
    cairo_show_text(cr_, Utf8(run.Text));
    return;
  }
  cairo_save(cr_);
  cairo_translate(cr_, Pt(run.X), Pt(run.Y));
  if (run.Angle != 0) cairo_rotate(cr_, -run.Angle * M_PI / 180);
  if (run.Scale != 1) cairo_scale(cr_, run.Scale, 1);
  cairo_move_to(cr_, 0, 0);
  cairo_show_text(cr_, Utf8(run.Text));
  cairo_restore(cr_);
}

void TCairoPdfPainter::ShapedText(const TTextRun& run, const TFontSpec& font) {
  const TShapedText& shaped = shaper_.Shape(font, run.Text, true);
  if (!pending_.empty() && font.Color != pendingPen_.Color) Flush();
  SetColor(font.Color);
  cairo_save(cr_);
  cairo_translate(cr_, Pt(run.X), Pt(run.Y));
  if (run.Angle != 0) cairo_rotate(cr_, -run.Angle * M_PI / 180);
  if (run.Scale != 1) cairo_scale(cr_, run.Scale, 1);
  for (const TGlyphRun& g : shaped.Runs) {
    cairo_set_scaled_font(cr_, g.Font);
    cairo_show_text_glyphs(cr_, g.Utf8.data(), static_cast<int>(g.Utf8.size()), g.Glyphs.data(), static_cast<int>(g.Glyphs.size()),
                           g.Clusters.data(), static_cast<int>(g.Clusters.size()), cairo_text_cluster_flags_t(0));
  }
  cairo_restore(cr_);
  currentFont_ = nullptr;
}

void TCairoPdfPainter::FillRect(double x, double y, double width, double height, std::uint32_t color) {
  if (color == kNoColor) return;
  Flush();
  SetColor(color);
  cairo_rectangle(cr_, Pt(x), Pt(y), Pt(width), Pt(height));
  cairo_fill(cr_);
}

bool TCairoPdfPainter::Gradient(const TBoxItem& box) {
  if (box.Gradient == TGradient::Rectangle || box.Width <= 0 || box.Height <= 0) return false;
  Flush();
  const double l = Pt(box.X), t = Pt(box.Y), w = Pt(box.Width), h = Pt(box.Height);
  auto stop = [](cairo_pattern_t* p, double at, std::uint32_t c) {
    cairo_pattern_add_color_stop_rgb(p, at, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
  };
  cairo_pattern_t* pattern = nullptr;
  const bool across = box.Gradient == TGradient::Horizontal || box.Gradient == TGradient::HorizCenter;
  if (box.Gradient == TGradient::Elliptic) {
    // A circle of radius 1 about the centre, stretched over the box; outside it the outer colour.
    pattern = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, 2 / w, 2 / h);
    cairo_matrix_translate(&m, -(l + w / 2), -(t + h / 2));
    cairo_pattern_set_matrix(pattern, &m);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    stop(pattern, 0, box.GradientEnd);
    stop(pattern, 1, box.Fill);
  } else {
    pattern = across ? cairo_pattern_create_linear(l, 0, l + w, 0) : cairo_pattern_create_linear(0, t, 0, t + h);
    stop(pattern, 0, box.Fill);
    if (box.Gradient == TGradient::HorizCenter || box.Gradient == TGradient::VertCenter) {
      stop(pattern, 0.5, box.GradientEnd);
      stop(pattern, 1, box.Fill);
    } else {
      stop(pattern, 1, box.GradientEnd);
    }
  }
  cairo_set_source(cr_, pattern);
  cairo_rectangle(cr_, l, t, w, h);
  cairo_fill(cr_);
  cairo_pattern_destroy(pattern);
  currentColor_ = 0xFFFFFFFFu;  // the source is the pattern now
  return true;
}

void TCairoPdfPainter::Polygon(const std::vector<TPoint>& points, const TPenSpec& pen, std::uint32_t fill) {
  if (points.size() < 2) return;
  Flush();
  auto path = [&] {
    cairo_move_to(cr_, Pt(points[0].X), Pt(points[0].Y));
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, Pt(points[i].X), Pt(points[i].Y));
    cairo_close_path(cr_);
  };
  if (fill != kNoColor) {
    SetColor(fill);
    path();
    cairo_fill(cr_);
  }
  if (SetPen(pen)) {
    path();
    cairo_stroke(cr_);
  }
}

void TCairoPdfPainter::Ellipse(double x, double y, double width, double height, const TPenSpec& pen, std::uint32_t fill) {
  if (width <= 0 || height <= 0) return;
  Flush();
  auto path = [&] {
    cairo_save(cr_);
    cairo_translate(cr_, Pt(x + width / 2), Pt(y + height / 2));
    cairo_scale(cr_, Pt(width / 2), Pt(height / 2));
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr_);  // the pen keeps its width whatever the ellipse's proportions
  };
  if (fill != kNoColor) {
    SetColor(fill);
    path();
    cairo_fill(cr_);
  }
  if (SetPen(pen)) {
    path();
    cairo_stroke(cr_);
  }
}

void TCairoPdfPainter::Picture(const TPicture& picture, double x, double y, double width, double height) {
  if (!picture.Valid() || width <= 0 || height <= 0) return;
  Flush();
  auto it = pictures_.find(&picture);
  if (it == pictures_.end()) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.Width(), picture.Height());
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int row = 0; data != nullptr && row < picture.Height(); ++row)
      std::memcpy(data + static_cast<std::ptrdiff_t>(row) * stride,
                  picture.Pixels().data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(picture.Width()),
                  static_cast<std::size_t>(picture.Width()) * 4);
    cairo_surface_mark_dirty(image);
    if (picture.IsRgbJpeg()) {
      auto* copy = static_cast<unsigned char*>(std::malloc(picture.Bytes().size()));
      if (copy != nullptr) {
        std::memcpy(copy, picture.Bytes().data(), picture.Bytes().size());
        if (cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG, copy, picture.Bytes().size(), std::free, copy) !=
            CAIRO_STATUS_SUCCESS)
          std::free(copy);
      }
    }
    it = pictures_.emplace(&picture, image).first;
  }
  cairo_save(cr_);
  cairo_translate(cr_, Pt(x), Pt(y));
  cairo_scale(cr_, Pt(width) / picture.Width(), Pt(height) / picture.Height());
  cairo_set_source_surface(cr_, it->second, 0, 0);
  cairo_rectangle(cr_, 0, 0, picture.Width(), picture.Height());
  cairo_fill(cr_);
  cairo_restore(cr_);
  Restored();
}

void TCairoPdfPainter::PushClip(double x, double y, double width, double height) {
  Flush();
  cairo_save(cr_);
  ++clips_;
  cairo_rectangle(cr_, Pt(x), Pt(y), Pt(width), Pt(height));
  cairo_clip(cr_);
}

void TCairoPdfPainter::PopClip() {
  if (clips_ == 0) return;
  Flush();
  --clips_;
  cairo_restore(cr_);
  Restored();
}

void TCairoPdfPainter::EndPage() {
  Flush();
  while (clips_ > 0) PopClip();
  cairo_show_page(cr_);
  currentFont_ = nullptr;
}

void TCairoPdfPainter::Finish() {
  cairo_surface_finish(surface_);
  cairo_status_t status = cairo_surface_status(surface_);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_status(cr_);
  if (status != CAIRO_STATUS_SUCCESS)
    throw EfrxError(u"Не удалось построить PDF: " + rtl::Utf8ToString(cairo_status_to_string(status)) + u".");
}

std::string RenderPdf(const TPreparedDocument& document, const TPdfInfo& info) {
  std::string pdf;
  TPdfWriter painter(
      [&pdf](std::string_view bytes) {
        pdf.append(bytes);
        return true;
      },
      info);
  PaintAll(document, painter);
  painter.Finish();
  return pdf;
}

void RenderPdfFile(const TPreparedDocument& document, const TPdfInfo& info, const String& fileName) {
  RenderPdfFile([&document](IPagePainter& painter) { PaintAll(document, painter); }, info, fileName);
}

void RenderPdfFile(const std::function<void(IPagePainter&)>& paint, const TPdfInfo& info, const String& fileName) {
  WritePdfFile([&paint](TPdfWriter& writer) { paint(writer); }, info, fileName);
}

void WritePdfFile(const std::function<void(TPdfWriter&)>& write, const TPdfInfo& info, const String& fileName) {
  const String failed = u"Не удалось записать PDF-файл \"" + fileName + u"\".";
  std::string target;
  try {
    target = rtl::OutputFileTarget(fileName, failed);
  } catch (const Exception& e) {
    throw EfrxError(e.Message());
  }
  std::string part;
  // A signal that ends the program while the pages are written takes the part with it.
  rtl::TPartOnSignal named;
  const int fd = rtl::OpenTemporaryBeside(target, part, named);
  if (fd < 0) throw EfrxError(failed + u" " + rtl::FileErrorReason(errno));
  std::FILE* out = ::fdopen(fd, "wb");
  if (out == nullptr) {
    ::close(fd);
    std::remove(part.c_str());
    throw EfrxError(failed);
  }
  // Why the disk took no more (full, over a quota or a size limit), for the message.
  int writeError = 0;
  try {
    try {
      TPdfWriter painter(
          [out, &writeError](std::string_view bytes) {
            if (std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size()) return true;
            if (writeError == 0) writeError = errno != 0 ? errno : EIO;
            return false;
          },
          info);
      write(painter);
      painter.Finish();
    } catch (const EfrxError&) {
      if (writeError != 0) throw EfrxError(failed + u" " + rtl::FileErrorReason(writeError));
      throw;
    }
    if (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0) throw EfrxError(failed + u" " + rtl::FileErrorReason(errno));
  } catch (...) {
    std::fclose(out);
    std::remove(part.c_str());
    throw;
  }
  if (std::fclose(out) != 0 || std::rename(part.c_str(), target.c_str()) != 0) {
    const int error = errno;
    std::remove(part.c_str());
    throw EfrxError(failed + u" " + rtl::FileErrorReason(error));
  }
}

}  // namespace frx
