#pragma once
// A report written to PDF as it is prepared: each page drawn as soon as the engine hands it over,
// the objects that print the page count drawn into a second part of their page at the end.

#include "Platform/Report/PreparedPages.h"

#include <cstddef>
#include <vector>

namespace frx {

class TPdfWriter;

class TPdfPageStream final : public IPageSink {
 public:
  explicit TPdfPageStream(TPdfWriter& writer) : writer_(writer) {}
  // Pages come in order from the document's first.
  void PageReady(const TPreparedDocument& document, std::size_t index, std::size_t later) override;
  // Draws what the prepared document still holds: the held-back objects of the pages handed over,
  // then the pages that were not.
  void Finish(const TPreparedDocument& document);

 private:
  TPdfWriter& writer_;
  std::vector<int> parts_;  // a page handed over: the writer's part to finish it, -1 when drawn whole
};

}  // namespace frx
