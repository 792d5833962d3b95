#pragma once
// The floor of a report's way to a protected PDF: pages as plain runs of text, written to bytes by
// appends and read back, drawn by cairo's own text calls into a PDF surface and protected by qpdf
// (AES-256, an owner password, printing allowed). None of the report engine's code.
#include "Floors.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <qpdf/qpdf-c.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A text at its place in points from the page's top left, in a font of the document's list.
struct FloorRun {
  double x = 0, y = 0;
  std::uint32_t font = 0;
  std::string text;
};

struct FloorFont {
  const char* family;
  double size;  // points
  bool bold;
};

struct FloorPage {
  double width = 595.28, height = 841.89;  // A4 in points
  std::vector<FloorRun> runs;
};

// The pages as bytes: each page's size and runs, numbers in their bytes, texts after their length.
inline std::string PagesBytes(const std::vector<FloorPage>& pages) {
  std::string bytes;
  for (const FloorPage& page : pages) {
    AppendNumber(bytes, page.width);
    AppendNumber(bytes, page.height);
    AppendNumber(bytes, static_cast<double>(page.runs.size()));
    for (const FloorRun& run : page.runs) {
      AppendNumber(bytes, run.x);
      AppendNumber(bytes, run.y);
      AppendNumber(bytes, run.font);
      AppendText(bytes, run.text);
    }
  }
  return bytes;
}

// PagesBytes read back; raises on bytes it did not write.
inline std::vector<FloorPage> ReadPages(std::string_view bytes) {
  std::size_t at = 0;
  auto take = [&](void* into, std::size_t n) {
    if (bytes.size() - at < n) throw std::runtime_error("the floor's pages are cut short");
    std::memcpy(into, bytes.data() + at, n);
    at += n;
  };
  auto number = [&] {
    double v = 0;
    take(&v, sizeof v);
    return v;
  };
  std::vector<FloorPage> pages;
  while (at < bytes.size()) {
    FloorPage& page = pages.emplace_back();
    page.width = number();
    page.height = number();
    page.runs.resize(static_cast<std::size_t>(number()));
    for (FloorRun& run : page.runs) {
      run.x = number();
      run.y = number();
      run.font = static_cast<std::uint32_t>(number());
      std::uint32_t n = 0;
      take(&n, sizeof n);
      run.text.resize(n);
      take(run.text.data(), n);
    }
  }
  return pages;
}

// The pages drawn by cairo's text calls (fonts found by fontconfig) into a PDF in memory.
inline std::string CairoPdf(const std::vector<FloorPage>& pages, const std::vector<FloorFont>& fonts) {
  std::string out;
  const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &out, 595.28, 841.89);
  cairo_t* cr = cairo_create(surface);
  std::vector<cairo_font_face_t*> faces;
  for (const FloorFont& f : fonts)
    faces.push_back(cairo_toy_font_face_create(f.family, CAIRO_FONT_SLANT_NORMAL,
                                               f.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL));
  for (const FloorPage& page : pages) {
    cairo_pdf_surface_set_size(surface, page.width, page.height);
    for (const FloorRun& run : page.runs) {
      const FloorFont& f = fonts.at(run.font);
      cairo_set_font_face(cr, faces[run.font]);
      cairo_set_font_size(cr, f.size);
      cairo_move_to(cr, run.x, run.y);
      cairo_show_text(cr, run.text.c_str());
    }
    cairo_show_page(cr);
  }
  for (cairo_font_face_t* face : faces) cairo_font_face_destroy(face);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("the floor's cairo PDF failed");
  return out;
}

// The PDF protected by qpdf with AES-256: no user password, the owner's, printing allowed.
inline std::string QpdfProtected(const std::string& pdf, const std::string& owner) {
  qpdf_data q = qpdf_init();
  std::unique_ptr<qpdf_data, void (*)(qpdf_data*)> cleanup(&q, qpdf_cleanup);
  qpdf_silence_errors(q);
  if ((qpdf_read_memory(q, "floor.pdf", pdf.data(), pdf.size(), nullptr) & QPDF_ERRORS) != 0 ||
      (qpdf_init_write_memory(q) & QPDF_ERRORS) != 0)
    throw std::runtime_error("the floor's PDF does not read in qpdf");
  qpdf_set_r6_encryption_parameters2(q, "", owner.c_str(), QPDF_FALSE, QPDF_FALSE, QPDF_FALSE, QPDF_FALSE, QPDF_FALSE,
                                     QPDF_FALSE, qpdf_r3p_full, QPDF_TRUE);
  if ((qpdf_write(q) & QPDF_ERRORS) != 0) throw std::runtime_error("the floor's PDF was not protected");
  return std::string(reinterpret_cast<const char*>(qpdf_get_buffer(q)), qpdf_get_buffer_length(q));
}

}  // namespace bench
