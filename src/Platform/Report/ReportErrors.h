#pragma once
// The report engine's errors and the limits it holds outside input to.

#include "Platform/Rtl/SysUtils.h"

VESK_DECLARE_EXCEPTION(EfrxError, Exception)
// A report refused for its size: the message names the bound it met.
VESK_DECLARE_EXCEPTION(EfrxTooLarge, EfrxError)

namespace frx {

// Templates and prepared pages come from files and from the server: every count, size and
// coordinate is checked against these before it is used.
inline constexpr double kMaxCoordinate = 10000;  // mm, either sign
inline constexpr double kMinPageSide = 10;       // mm
inline constexpr double kMaxPageSide = 3000;     // mm
inline constexpr double kMaxFontSize = 400;      // pt
inline constexpr double kMaxLineWidth = 50;      // mm
inline constexpr std::size_t kMaxTextLength = 65536;
inline constexpr std::size_t kMaxPages = 200000;
inline constexpr std::size_t kMaxItemsPerPage = 100000;
inline constexpr std::size_t kMaxFonts = 1000;
inline constexpr std::size_t kMaxBands = 1000;
inline constexpr std::size_t kMaxObjectsPerBand = 10000;
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{512} << 20;
// Prepared pages are read whole into a document tree: the file is held to what a report of the
// most pages needs at about 600 bytes a page, and its markup (each '<' and '=', which bounds the
// tree's elements and attributes) to what that tree holds in a few hundred megabytes. Both are
// counted while the file is read, before any tree is built.
inline constexpr std::size_t kMaxPreparedBytes = std::size_t{128} << 20;
inline constexpr std::size_t kMaxPreparedMarkup = 6000000;

// The largest PDF one run writes: a template that draws without end is stopped there, its file removed.
inline constexpr std::uint64_t kMaxPdfBytes = std::uint64_t{1} << 30;

// What a run names of what it leaves out (unknown tags, objects, pictures): each once, and no more
// than this many, the last saying there were more. A template of a hundred thousand different tags
// is named in a line, not compared a hundred thousand times over.
inline constexpr std::size_t kMaxNotices = 200;
// Told once when a text held a NUL, which is replaced so that the rest of the text is kept.
inline constexpr const char16_t* kNulNotice = u"В тексте встретился нулевой или несуществующий символ: он заменен знаком «\uFFFD», остальной текст сохранен";
inline constexpr const char16_t* kMoreNotices = u"Замечаний больше, чем здесь названо: показаны первые.";

inline constexpr double kPointsPerMm = 72.0 / 25.4;

// What one run of the band engine may hold of its prepared pages at once (their objects and texts,
// as counted while they are placed, less what was handed on to be written): past it the report is
// refused rather than the machine's memory taken.
inline constexpr std::size_t kMaxPreparedRunBytes = std::size_t{512} << 20;
// The characters one run writes into all its pages, kept or handed on: a report that would write
// without end is stopped here. A register of a million rows writes about a fifth of it.
inline constexpr std::size_t kMaxRunTextChars = 500'000'000;
// What the user can do about a report refused for its size, after the bound it met.
inline constexpr const char16_t* kTooLargeAdvice = u"Он не напечатан: сузьте отбор данных или разбейте отчет на части.";
inline constexpr const char16_t* kOutOfMemory =
    u"Не хватило памяти: отчет слишком велик и не напечатан. Сузьте отбор данных или разбейте отчет на части.";

}  // namespace frx
