#pragma once
// An .xlsx workbook read into a light model: its sheets' rows and cells (values, texts, formulas,
// styles), merged cells, and the rest of each part kept as it was, so that writing it back keeps
// the sheets, cell styles, number formats, column widths and row heights of the original.

#include "Platform/Report/XlsxPackage.h"
#include "Platform/Report/XlsxReference.h"

#include <pugixml.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xlsx {

enum class TCellType : std::uint8_t { Blank, Number, Text, Boolean, Error };

// An item of the book's shared string table. Cells that name it hold it, not a copy: a thousand
// cells naming one long text keep it once.
struct TSharedItem {
  std::string Text;
  std::string RichXml;
};

struct TCell {
  int Column = 0;  // 0-based
  TCellType Type = TCellType::Blank;
  std::string Value;    // a number's text, "0"/"1", an error's text
  std::string Text;     // a text cell's own text (UTF-8), runs of rich text joined
  std::string RichXml;  // inner XML of its own rich text with runs, written back as it came
  std::shared_ptr<const TSharedItem> Shared;  // the shared string it names, in place of the two above
  std::string Formula;  // without "="
  std::string ArrayRef;  // the range of an array formula
  std::string Extra;    // other raw attributes of the cell
  int Style = 0;

  const std::string& ShownText() const { return Shared ? Shared->Text : Text; }
  const std::string& ShownRichXml() const { return Shared ? Shared->RichXml : RichXml; }
};

struct TRow {
  int Index = 0;  // 1-based
  std::string Attributes;  // raw, without r and spans: height, style, hidden ...
  std::vector<TCell> Cells;  // by column
  const TCell* Cell(int column) const;
};

struct TSheet {
  std::string Name;
  std::string Part;
  std::vector<TRow> Rows;  // by index
  std::vector<std::string> Merges;  // "A1:B2"
  // When set, written in place of Rows (the filler streams its rows here).
  std::optional<std::string> RowsXml;
  std::string Dimension;  // "A1:H100" as read; written with RowsXml, otherwise computed from Rows
  std::unique_ptr<pugi::xml_document> Dom;  // the part without its rows and merged cells

  const TRow* Row(int index) const;
  const TCell* Cell(std::string_view name) const;
  // The width set for a 0-based column in <cols>; 0 when none is.
  double ColumnWidth(int column) const;
  // The height of a row as the template sets it; 0 when it keeps the default.
  double RowHeight(int index) const;
  // Rewrites the range lists of conditional formats, data validations and hyperlinks.
  void RewriteRanges(const TRefVisitor& visitor);
};

// Cell formats: which are dates, and new ones made from a cell's format with another number format.
class TStyles {
 public:
  void Load(std::unique_ptr<pugi::xml_document> dom);
  int Count() const { return static_cast<int>(numFmtOfXf_.size()); }
  std::string NumberFormat(int xf) const;
  bool IsDateFormat(int xf) const;
  // The format xf with its number format replaced by code (added once per pair).
  int WithNumberFormat(int xf, const std::string& code);
  bool Modified() const { return modified_; }
  std::string Xml() const;

 private:
  std::unique_ptr<pugi::xml_document> dom_;
  std::vector<int> numFmtOfXf_;
  std::map<int, std::string> codes_;
  std::map<std::pair<int, std::string>, int> derived_;
  bool modified_ = false;
};

// Texts of the shared string table, deduplicated, in the order they are first used.
class TStringTable {
 public:
  int Add(std::string_view text);
  int AddRich(std::string_view innerXml);
  std::size_t Count() const { return count_; }
  std::size_t References() const { return references_; }
  const std::string& Xml() const { return xml_; }

 private:
  std::unordered_map<std::string, int> index_;
  std::string xml_;
  std::size_t count_ = 0;
  std::size_t references_ = 0;
};

class TWorkbook {
 public:
  TWorkbook();
  ~TWorkbook();
  TWorkbook(TWorkbook&&) noexcept;
  TWorkbook& operator=(TWorkbook&&) noexcept;

  // Raises EXlsxError with a Russian message for anything that is no sound workbook.
  // file names the workbook in the messages of its limits.
  static TWorkbook Read(std::string_view bytes, const String& file = {});
  static TWorkbook ReadFile(const std::string& path);

  std::vector<TSheet>& Sheets() { return sheets_; }
  const std::vector<TSheet>& Sheets() const { return sheets_; }
  const TSheet* FindSheet(std::string_view name) const;
  TStyles& Styles() { return styles_; }
  const TStyles& Styles() const { return styles_; }
  // The text a title or author part holds ("dc:title", "dc:creator"), "" when absent.
  std::string CoreProperty(std::string_view element) const;
  // Defined names with their formulas (print areas and the like); visitor rewrites them.
  std::vector<std::pair<std::string, std::string>> DefinedNames() const;
  void RewriteDefinedNames(const std::function<std::string(std::string_view formula)>& rewrite);

  // The shared strings of the written workbook; the filler adds to it while it streams rows.
  TStringTable& OutputStrings() { return out_; }

  // The workbook as .xlsx bytes (formulas recalculate when it is opened).
  std::string SaveToBytes(int level = 6);
  void SaveToFile(const std::string& path, int level = 6);

 private:
  std::vector<TPart> BuildParts();

  std::vector<TPart> parts_;  // every part that is not rebuilt
  std::vector<TSheet> sheets_;
  TStyles styles_;
  std::string stylesPart_;
  std::string stringsPart_;
  std::string workbookPart_;
  std::unique_ptr<pugi::xml_document> workbookDom_;
  std::unique_ptr<pugi::xml_document> contentTypes_;
  std::unique_ptr<pugi::xml_document> workbookRels_;
  std::string workbookRelsPart_;
  TStringTable out_;
};

// Writes one cell as sheet XML, its text through the string table.
void AppendCellXml(std::string& out, int row, const TCell& cell, TStringTable& strings);
// Text escaped for XML element content, with characters XML cannot hold written as "_xHHHH_".
void AppendEscaped(std::string& out, std::string_view text);

// The empty workbook that new report templates start from: sheets "Лист1" to "Лист3", title
// "ReportTemplate", author "Tessora".
std::string DefaultWorkbook();

}  // namespace xlsx
