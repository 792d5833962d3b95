#pragma once
// FastReport's prepared report (".fp3"): the pages of a report as its preview saves them, read into
// prepared pages and written from them.
//
// The document holds the report's page templates (sourcepages), a dictionary of short names for
// their bands and objects, and the printed pages (previewpages: page<N> elements built on the
// template page N, whose bands and objects name a dictionary entry and give only what differs from
// it). Objects are in the component's screen units (96 to the inch) from the page's margins; numbers
// come with a dot or a decimal comma. Pages are parsed when they are drawn: reading a document
// checks every page once and keeps only where each one lies.

#include "Platform/Report/PreparedPages.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace frx {

// Bytes a prepared report is read from: held in memory or read from an open file.
class IByteSource {
 public:
  virtual ~IByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Exactly count bytes from offset; raises EfrxError when they cannot be read.
  virtual std::string Read(std::uint64_t offset, std::size_t count) const = 0;
};
std::shared_ptr<const IByteSource> MemoryBytes(std::string bytes);
// Raises EfrxError for a file that cannot be opened.
std::shared_ptr<const IByteSource> FileBytes(const String& fileName);

// The limits a prepared report is held to, besides those of prepared pages.
inline constexpr std::uint64_t kMaxFp3Bytes = std::uint64_t{1} << 30;
// A report saved compressed is held inflated while it is read.
inline constexpr std::uint64_t kMaxFp3InflatedBytes = std::uint64_t{256} << 20;
inline constexpr std::size_t kMaxFp3PageBytes = std::size_t{32} << 20;
// Templates, dictionary, outline and pictures: what is held while the pages are drawn.
inline constexpr std::size_t kMaxFp3SectionBytes = std::size_t{128} << 20;
inline constexpr std::size_t kMaxFp3Nesting = 32;
inline constexpr std::size_t kMaxFp3OutlineItems = 100000;

// Whether the bytes begin a prepared report (root element preparedreport), or one the preview saved
// compressed (gzip).
bool IsFp3(std::string_view head);

// Reads a prepared report into the document, replacing what it held; its pages stay in the bytes
// until drawn. Raises EfrxError (the document is left as it was) for a document that is not one,
// is malformed, names a template page or dictionary entry it does not hold, loops through its
// dictionary, or passes a limit (the message names it).
// Each page is handed to eachPage as the read checks it (with the document as read so far), so that
// a caller that draws every page once needs no second parse; an error it raises ends the read.
using TPageVisitor = std::function<void(const TPreparedDocument&, const TPreparedPage&)>;
void ReadFp3(std::shared_ptr<const IByteSource> bytes, TPreparedDocument& document, const TPageVisitor& eachPage = {});

// The document as a prepared report that FastReport's preview opens: one template page for each
// size of page, its objects named through the dictionary, pictures kept once in the cache.
std::string WriteFp3(const TPreparedDocument& document);

// Turns a prepared report file (or one of our earlier form) into an unprotected PDF. Empty when
// done, else the Russian message of what went wrong (nothing is left at pdfFile then). What the
// document holds that is not printed goes to notices, each once.
String PreparedFileToPdf(const String& fp3File, const String& pdfFile, std::vector<String>* notices = nullptr);

}  // namespace frx
