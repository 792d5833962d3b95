#include "Platform/Report/CairoPainter.h"

#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportXml.h"

#include <cairo-pdf.h>
#include <cairo.h>

namespace frx {

namespace {

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

double Pt(double mm) { return mm * kPointsPerMm; }

}  // namespace

TCairoPdfPainter::TCairoPdfPainter(std::string& output, const TPdfInfo& info) : output_(output) {
  surface_ = cairo_pdf_surface_create_for_stream(Append, &output_, Pt(209.97), Pt(296.97));
  cairo_pdf_surface_restrict_to_version(surface_, CAIRO_PDF_VERSION_1_5);
  if (!info.Title.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, rtl::StringToUtf8(info.Title).c_str());
  if (!info.Author.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_AUTHOR, rtl::StringToUtf8(info.Author).c_str());
  if (!info.Subject.empty()) cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_SUBJECT, rtl::StringToUtf8(info.Subject).c_str());
  cr_ = cairo_create(surface_);
}

TCairoPdfPainter::~TCairoPdfPainter() {
  for (auto& [key, font] : fonts_) cairo_scaled_font_destroy(font);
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

void TCairoPdfPainter::Rect(const TRectItem& r) {
  SetColor(r.Color);
  cairo_set_line_width(cr_, Pt(r.LineWidth));
  cairo_rectangle(cr_, Pt(r.X), Pt(r.Y), Pt(r.Width), Pt(r.Height));
  cairo_stroke(cr_);
}

void TCairoPdfPainter::Line(const TLineItem& l) {
  SetColor(l.Color);
  cairo_set_line_width(cr_, Pt(l.Width));
  cairo_move_to(cr_, Pt(l.X1), Pt(l.Y1));
  cairo_line_to(cr_, Pt(l.X2), Pt(l.Y2));
  cairo_stroke(cr_);
}

void TCairoPdfPainter::Text(const TTextRun& run, const TFontSpec& font) {
  auto key = std::make_tuple(font.Name, font.Size, font.Bold, font.Italic);
  auto it = fonts_.find(key);
  if (it == fonts_.end()) it = fonts_.emplace(key, CreateScaledFont(font)).first;
  if (currentFont_ != it->second) {
    cairo_set_scaled_font(cr_, it->second);
    currentFont_ = it->second;
  }
  SetColor(font.Color);
  cairo_move_to(cr_, Pt(run.X), Pt(run.Y));
  cairo_show_text(cr_, rtl::StringToUtf8(xml::PrintableText(run.Text)).c_str());
}

void TCairoPdfPainter::EndPage() {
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
  TCairoPdfPainter painter(pdf, info);
  PaintAll(document, painter);
  painter.Finish();
  return pdf;
}

}  // namespace frx
