#include "Platform/Report/PdfPageStream.h"

#include "Platform/Report/PagePainter.h"
#include "Platform/Report/PdfWriter.h"
#include "Platform/Report/ReportErrors.h"

namespace frx {

void TPdfPageStream::PageReady(const TPreparedDocument& document, std::size_t index, std::size_t later) {
  if (index != parts_.size() || index >= document.Pages.size())
    throw EfrxError(u"Не удалось построить PDF: страницы отчета пришли не по порядку.");
  const TPreparedPage& page = document.Pages[index];
  // A page whose first object waits for the page count is written whole at the end: a page of only
  // "Лист N из M" costs what it costs without the count.
  if (later == 0 && !page.Objects.empty()) {
    parts_.push_back(writer_.ReservePage(page.Width, page.Height));
    return;
  }
  writer_.BeginPage(page.Width, page.Height);
  if (later >= page.Objects.size()) {
    PaintPageFrom(document, page, 0, writer_);
    writer_.EndPage();
    parts_.push_back(-1);
    return;
  }
  for (std::size_t k = 0; k < later; ++k) PaintObject(document, page.Objects[k], writer_);
  parts_.push_back(writer_.SuspendPage());
}

void TPdfPageStream::Finish(const TPreparedDocument& document) {
  const std::size_t count = static_cast<std::size_t>(document.PageCount());
  if (parts_.size() > count) throw EfrxError(u"Не удалось построить PDF: страниц отчета стало меньше, чем записано.");
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i] < 0) continue;
    writer_.ResumePage(parts_[i]);
    PaintPageFrom(document, document.Pages[i], 0, writer_);
    writer_.EndPage();
  }
  for (std::size_t i = parts_.size(); i < count; ++i) PaintPage(document, static_cast<int>(i), writer_);
}

}  // namespace frx
