#pragma once
// Prepared pages: what a report looks like once prepared, as placed items in millimetres. Saved
// to and read from streams and ".fp3" files in an XML form of our own; the server sends the same
// form for reports it prepares.

#include "Platform/Report/ReportFonts.h"
#include "Platform/Rtl/Classes.h"

#include <string>
#include <vector>

namespace frx {

// One line of text; x is its left edge, y its baseline.
struct TTextRun {
  double X = 0, Y = 0;
  int Font = 0;  // index into the document's fonts
  String Text;
};

struct TLineItem {
  double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  double Width = 0.2;
  std::uint32_t Color = 0;
};

struct TRectItem {
  double X = 0, Y = 0, Width = 0, Height = 0;
  double LineWidth = 0.2;
  std::uint32_t Color = 0;
};

struct TPreparedPage {
  double Width = 209.97, Height = 296.97;
  std::vector<TRectItem> Rects;
  std::vector<TLineItem> Lines;
  std::vector<TTextRun> Texts;
};

class TPreparedDocument {
 public:
  std::vector<TFontSpec> Fonts;
  std::vector<TPreparedPage> Pages;

  // The index of the font, added when new.
  int AddFont(const TFontSpec& font);
  void Clear();

  // Raises EfrxError (nothing is kept) for a document that is not prepared pages, or whose counts,
  // sizes, coordinates, texts or fonts are past the limits.
  void Read(std::string_view utf8Xml);
  std::string Write() const;

 private:
  friend class TfrxPreviewPages;
  // Reads bytes already held to the size and markup bounds; parses them in place.
  void ReadChecked(std::string& utf8Xml);
};

// The report component's preview pages.
class TfrxPreviewPages {
 public:
  TPreparedDocument& Document() { return document_; }
  const TPreparedDocument& Document() const { return document_; }
  int Count() const { return static_cast<int>(document_.Pages.size()); }
  const TPreparedPage& Page(int index) const { return document_.Pages.at(static_cast<std::size_t>(index)); }

  void Clear() { document_.Clear(); }
  // Reads the whole stream from its start.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // A missing file leaves the pages empty and is no error.
  void LoadFromFile(const String& fileName);
  // Written beside its name and renamed into place.
  void SaveToFile(const String& fileName) const;

 private:
  TPreparedDocument document_;
};

}  // namespace frx
