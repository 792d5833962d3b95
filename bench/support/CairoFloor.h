#pragma once
// The floor of the report benchmarks: cairo drawing the text runs and lines that prepared pages come
// to, laid out beforehand, into a PDF, as plain cairo code would: lines of one width in one path,
// stroked once, then the runs with fonts made once.
#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportLayout.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

namespace bench {

// Every run and line of each page: plain runs, rectangles and lines, the objects' texts and frame sides.
struct LaidOutPages {
  std::vector<std::vector<frx::TTextRun>> Runs;
  std::vector<std::vector<frx::TLineItem>> Lines;
};

inline LaidOutPages LayOutPages(const frx::TPreparedDocument& doc) {
  LaidOutPages out;
  frx::TTextMeasurer measurer;
  for (int p = 0; p < doc.PageCount(); ++p) {
    const auto page = doc.Page(p);
    auto& runs = out.Runs.emplace_back(page->Texts);
    auto& lines = out.Lines.emplace_back(page->Lines);
    for (const frx::TRectItem& r : page->Rects) {
      const double l = r.X, t = r.Y, rt = r.X + r.Width, b = r.Y + r.Height, w = r.LineWidth;
      lines.insert(lines.end(), {{l, t, l, b, w}, {l, t, rt, t, w}, {rt, t, rt, b, w}, {l, b, rt, b, w}});
    }
    for (const frx::TPageObject& object : page->Objects) {
      if (const auto* line = std::get_if<frx::TLineItem>(&object)) lines.push_back(*line);
      const auto* m = std::get_if<frx::TMemoItem>(&object);
      if (m == nullptr) continue;
      for (frx::TTextRun& run : frx::LayoutText(*m, doc.FontAt(m->Font), measurer).Runs) runs.push_back(std::move(run));
      const double l = m->X, t = m->Y, r = m->X + m->Width, b = m->Y + m->Height, w = m->Frame.Pen.Width;
      if (m->Frame.Sides & frx::TFrameSpec::fLeft) lines.push_back({l, t, l, b, w});
      if (m->Frame.Sides & frx::TFrameSpec::fTop) lines.push_back({l, t, r, t, w});
      if (m->Frame.Sides & frx::TFrameSpec::fRight) lines.push_back({r, t, r, b, w});
      if (m->Frame.Sides & frx::TFrameSpec::fBottom) lines.push_back({l, b, r, b, w});
    }
  }
  return out;
}

inline void DrawCairoFloor(const frx::TPreparedDocument& doc, const LaidOutPages& laid, cairo_write_func_t write, void* closure) {
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write, closure, 595, 842);
  cairo_t* cr = cairo_create(surface);
  std::vector<cairo_scaled_font_t*> fonts;
  auto fontOf = [&](int index) {
    while (fonts.size() <= static_cast<std::size_t>(index)) fonts.push_back(frx::CreateScaledFont(doc.FontAt(static_cast<int>(fonts.size()))));
    return fonts[static_cast<std::size_t>(index)];
  };
  for (std::size_t p = 0; p < laid.Runs.size(); ++p) {
    const auto page = doc.Page(static_cast<int>(p));
    cairo_pdf_surface_set_size(surface, page->Width * frx::kPointsPerMm, page->Height * frx::kPointsPerMm);
    cairo_set_source_rgb(cr, 0, 0, 0);
    const auto& lines = laid.Lines[p];
    for (std::size_t i = 0; i < lines.size();) {
      const double width = lines[i].Width;
      cairo_set_line_width(cr, width * frx::kPointsPerMm);
      for (; i < lines.size() && lines[i].Width == width; ++i) {
        cairo_move_to(cr, lines[i].X1 * frx::kPointsPerMm, lines[i].Y1 * frx::kPointsPerMm);
        cairo_line_to(cr, lines[i].X2 * frx::kPointsPerMm, lines[i].Y2 * frx::kPointsPerMm);
      }
      cairo_stroke(cr);
    }
    for (const frx::TTextRun& run : laid.Runs[p]) {
      cairo_set_scaled_font(cr, fontOf(run.Font));
      cairo_move_to(cr, run.X * frx::kPointsPerMm, run.Y * frx::kPointsPerMm);
      cairo_show_text(cr, rtl::StringToUtf8(run.Text).c_str());
    }
    cairo_show_page(cr);
  }
  for (cairo_scaled_font_t* f : fonts) cairo_scaled_font_destroy(f);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

inline std::string CairoFloorPdf(const frx::TPreparedDocument& doc, const LaidOutPages& laid) {
  std::string out;
  DrawCairoFloor(
      doc, laid,
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

// Into a file, as the measured side writes one.
inline void CairoFloorPdfFile(const frx::TPreparedDocument& doc, const LaidOutPages& laid, const std::string& file) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return;
  DrawCairoFloor(
      doc, laid,
      [](void* closure, const unsigned char* data, unsigned int length) {
        return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
      },
      out);
  std::fclose(out);
}

}  // namespace bench
