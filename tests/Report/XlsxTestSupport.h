/*
 * Turns a short description of sheets, rows and cells into the parts of an .xlsx package, and
 * reads finished workbooks back through openpyxl. TemplateParts writes the XML and TemplateBytes
 * packs it; a test that needs unusual markup takes the parts, changes some and packs them itself.
 * TTempDir gives a test its folder, where workbooks are saved. ReadWithOpenpyxl then runs a Python
 * script on such a file and returns its cells, merges and row heights as a map of texts for direct
 * comparison.
 */
#pragma once
// Template workbooks for the spreadsheet tests, built from a few cells, and an independent reader
// of the filled ones (python3 with openpyxl).

#include "Platform/Report/XlsxPackage.h"
#include "Platform/Report/XlsxReference.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace xlsx_test {

// Cell formats of the test templates.
enum Style { sPlain = 0, sBoldBorder = 1, sDate = 2, sMoney = 3, sFill = 4 };

// If several contents are set, TemplateParts takes the formula first, then the text, then the
// number. With none of them the cell is written empty but keeps its style.
struct TTemplateCell {
  std::string Ref;
  std::string Text;     // a text (shared string) unless empty
  std::string Number{};   // or a number
  std::string Formula{};  // or a formula
  // An index into the cellXfs list of the styles part, in the order of the Style enum. 0 writes no
  // s attribute.
  int Style = 0;
};

struct TTemplateRow {
  // The sheet's row number, counted from 1 and written as given, so rows have to be listed in
  // ascending order for a sound sheet.
  int Index;
  std::vector<TTemplateCell> Cells;
  // Inserted as it is right after the r attribute, so it has to begin with a space.
  std::string Attributes{};  // e.g. ` ht="30" customHeight="1"`
};

struct TTemplateSheet {
  std::string Name;
  std::vector<TTemplateRow> Rows;
  // Ranges such as A1:B1.
  std::vector<std::string> Merges;
  // Raw markup placed before the sheet data, where the format expects the columns. An empty string
  // leaves them out.
  std::string Cols = "<cols><col min=\"1\" max=\"1\" width=\"30\" customWidth=\"1\"/></cols>";
};

// One pass over the source, so the ampersands it adds are not escaped again: <#DATA.NAME> becomes
// &lt;#DATA.NAME&gt;. Going byte by byte suits UTF-8, because the bytes of Cyrillic letters never
// equal these ASCII characters.
inline std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

inline std::vector<xlsx::TPart> TemplateParts(const std::vector<TTemplateSheet>& sheets) {
  const std::string ns = "http://schemas.openxmlformats.org/";
  // One table for the whole workbook, so it is declared outside the loop over sheets and its
  // indexes run on from sheet to sheet.
  std::vector<std::string> strings;
  std::string types = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"" + ns +
                      "package/2006/content-types\"><Default Extension=\"rels\" "
                      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default "
                      "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                      "<Override PartName=\"/xl/styles.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                      "<Override PartName=\"/xl/sharedStrings.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  std::string sheetList, rels;
  std::vector<xlsx::TPart> parts;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // The same number names the part, the sheet and the relationship. The rId in the workbook's
    // sheet list has to match the one in the relationships, or the sheet's part cannot be found.
    const std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    sheetList += "<sheet name=\"" + Escape(sheets[i].Name) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + ns +
            "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + ns +
                      "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                      "officeDocument/2006/relationships\"><dimension ref=\"A1\"/>" + sheets[i].Cols + "<sheetData>";
    for (const TTemplateRow& row : sheets[i].Rows) {
      xml += "<row r=\"" + std::to_string(row.Index) + "\"" + row.Attributes + ">";
      for (const TTemplateCell& c : row.Cells) {
        xml += "<c r=\"" + c.Ref + "\"" + (c.Style ? " s=\"" + std::to_string(c.Style) + "\"" : "");
        if (!c.Formula.empty()) {
          xml += "><f>" + Escape(c.Formula) + "</f><v>0</v></c>";
        } else if (!c.Text.empty()) {
          // The size before the push is the index of the new entry: the first text gets 0, the
          // second 1. Equal texts are not merged and get separate entries.
          xml += " t=\"s\"><v>" + std::to_string(strings.size()) + "</v></c>";
          strings.push_back(c.Text);
        } else if (!c.Number.empty()) {
          xml += "><v>" + c.Number + "</v></c>";
        } else {
          xml += "/>";
        }
      }
      xml += "</row>";
    }
    xml += "</sheetData>";
    // The element is left out when there are no merges, since the format wants at least one range
    // inside it. It has to stand between the sheet data and the page margins.
    if (!sheets[i].Merges.empty()) {
      xml += "<mergeCells count=\"" + std::to_string(sheets[i].Merges.size()) + "\">";
      for (const auto& m : sheets[i].Merges) xml += "<mergeCell ref=\"" + m + "\"/>";
      xml += "</mergeCells>";
    }
    xml += "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml", xml});
  }
  types += "</Types>";
  // The letters S and T keep these two ids apart from the numbered ids of the sheets.
  rels += "<Relationship Id=\"rIdS\" Type=\"" + ns +
          "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/><Relationship Id=\"rIdT\" Type=\"" + ns +
          "officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" + ns + "spreadsheetml/2006/main\">";
  for (const auto& s : strings) sst += "<si><t>" + Escape(s) + "</t></si>";
  sst += "</sst>";
  // The five xf entries follow the Style enum: plain, bold with a border, date (built-in format
  // 14), money (format 164, #,##0.00, with a border) and yellow fill. The enum and this list have
  // to change together. Fills 0 and 1 are reserved by convention for none and gray125, so the
  // yellow one is number 2.
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"" + ns +
      "spreadsheetml/2006/main\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/></numFmts>"
      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font><font><b/><sz val=\"11\"/><name "
      "val=\"Calibri\"/></font></fonts><fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill>"
      "<patternFill patternType=\"gray125\"/></fill><fill><patternFill patternType=\"solid\"><fgColor "
      "rgb=\"FFFFFF00\"/></patternFill></fill></fills><borders count=\"2\"><border><left/><right/><top/><bottom/>"
      "<diagonal/></border><border><left style=\"thin\"/><right style=\"thin\"/><top style=\"thin\"/><bottom "
      "style=\"thin\"/><diagonal/></border></borders><cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" "
      "fillId=\"0\" borderId=\"0\"/></cellStyleXfs><cellXfs count=\"5\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
      "borderId=\"0\" xfId=\"0\"/><xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
      "applyFont=\"1\" applyBorder=\"1\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
      "applyNumberFormat=\"1\"/><xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
      "applyNumberFormat=\"1\" applyBorder=\"1\"/><xf numFmtId=\"0\" fontId=\"0\" fillId=\"2\" borderId=\"0\" "
      "xfId=\"0\" applyFill=\"1\"/></cellXfs></styleSheet>";
  // Done after the loop, because the content types, sheet list, relationships and strings are
  // complete only then. With these six parts a template of one sheet has seven.
  parts.insert(parts.begin(),
               {{"[Content_Types].xml", types},
                {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" + ns +
                                    "package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns +
                                    "officeDocument/2006/relationships/officeDocument\" "
                                    "Target=\"xl/workbook.xml\"/></Relationships>"},
                {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" + ns +
                                        "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
                                        "officeDocument/2006/relationships\"><sheets>" + sheetList +
                                        "</sheets></workbook>"},
                {"xl/_rels/workbook.xml.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"" +
                                                   ns + "package/2006/relationships\">" + rels + "</Relationships>"},
                {"xl/styles.xml", styles},
                {"xl/sharedStrings.xml", sst}});
  return parts;
}

inline std::string TemplateBytes(const std::vector<TTemplateSheet>& sheets) {
  return xlsx::PackageBytes(TemplateParts(sheets));
}

// A folder of its own for each test, removed afterwards.
class TTempDir {
 public:
  // The test's name and the process id keep parallel runs apart. Two such objects in one test
  // would share a folder, and the second would empty it, so a test should create one. Outside a
  // running test the name is "x".
  TTempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("vesk-xlsx-" + std::string(info ? info->name() : "x") + "-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so the test starts with an
    // empty folder.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TTempDir() { std::filesystem::remove_all(path_); }
  // Just forms the path; the file is not created.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Lists names without the folder, in no particular order, so sort them before comparing with a
  // fixed list.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::filesystem::path path_;
};

// Replaces an existing file. The temporary stream is closed at the end of the statement, so the
// bytes are written out before the caller opens the file.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Debian's python, which python3-openpyxl installs into (a python3 earlier on PATH may lack it).
inline std::string Python() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// What openpyxl reads: "Sheet!A1" -> "type|value|number format", plus "Sheet#merges" and
// "Sheet#height:N" entries.
inline std::map<std::string, std::string> ReadWithOpenpyxl(const std::string& path) {
  // Prints one line per entry: key, tab, value. A value has the type, the content, the number
  // format and b for bold, so a plain text gives "str|Строка A|General|" with nothing after the
  // last bar. Whole floats are printed as integers. Empty cells without a style are skipped.
  // Merges are sorted as text, which puts A10:B10 before A2:B2.
  const std::string script = R"PY(
import sys, openpyxl, datetime
wb = openpyxl.load_workbook(open(sys.argv[1], 'rb'))  # by content, whatever the name
for ws in wb.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.value is None and c.style_id == 0:
                continue
            v = c.value
            t = type(v).__name__
            if isinstance(v, float) and v.is_integer():
                v = int(v)
            if isinstance(v, datetime.datetime):
                v = v.strftime('%Y-%m-%d %H:%M')
            print('%s!%s\t%s|%s|%s|%s' % (ws.title, c.coordinate, t, '' if v is None else v, c.number_format,
                  'b' if c.font.b else ''))
    print('%s#merges\t%s' % (ws.title, ' '.join(sorted(str(r) for r in ws.merged_cells.ranges))))
    for i, d in ws.row_dimensions.items():
        if d.height:
            print('%s#height:%d\t%g' % (ws.title, i, d.height))
)PY";
  // The script lies beside the workbook, so the folder has to be writable.
  const std::string scriptPath = path + ".py";
  WriteFile(scriptPath, script);
  std::map<std::string, std::string> out;
  // Error output joins the normal output, so a Python traceback ends up in the failure message
  // below.
  FILE* pipe = ::popen((Python() + " '" + scriptPath + "' '" + path + "' 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  std::string all;
  // A line longer than the buffer arrives in pieces, which the appending puts together again.
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) all += buffer;
  // Waits for Python to finish and gives its exit status.
  const int status = ::pclose(pipe);
  // The test is marked as failed but goes on, and the map holds whatever was printed before the
  // error.
  EXPECT_EQ(status, 0) << all;
  std::size_t i = 0;
  while (i < all.size()) {
    std::size_t j = all.find('\n', i);
    // The last line may lack its newline; it then runs to the end of the text.
    if (j == std::string::npos) j = all.size();
    const std::string line = all.substr(i, j - i);
    const std::size_t tab = line.find('\t');
    // Split at the first tab. Lines without one, such as most of a traceback, are not entries and
    // are dropped.
    if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    i = j + 1;
  }
  // Removed so that a later listing of the folder shows just the test's own files.
  std::filesystem::remove(scriptPath);
  return out;
}

}  // namespace xlsx_test
