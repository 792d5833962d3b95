#pragma once
// Whether the work and its floor made the same output, checked once a run outside the timing: the
// texts of two PDFs as pdftotext reads them, the cells of two workbooks, the records of two data
// sets. Each returns an empty text when they agree, else what differs first, for SkipWithError.
#include "Platform/Db/DataSet.h"
#include "Platform/Db/Fields.h"
#include "Platform/Rtl/Strings.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace bench {

// False with BENCH_WORK_ONLY (Paired.h), where the floors do not run and left no output to compare.
inline bool FloorsRan() { return std::getenv("BENCH_WORK_ONLY") == nullptr; }

// Marks the run failed with what differs, when anything does.
inline void FailOnDifference(benchmark::State& state, const std::string& why) {
  if (!why.empty()) state.SkipWithError(("the work and the floor differ: " + why).c_str());
}

// The text pdftotext reads from a PDF file; "#error" and its message when it cannot.
inline std::string PdfFileText(const std::string& path) {
  const std::string command = "pdftotext -q -enc UTF-8 '" + path + "' - 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "#error: pdftotext did not start";
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  if (::pclose(pipe) != 0) return "#error: pdftotext failed (poppler-utils installed?): " + text.substr(0, 200);
  return text;
}

inline std::string PdfText(const std::string& pdf) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("vesk-bench-text-" + std::to_string(::getpid()) + ".pdf")).string();
  std::ofstream(path, std::ios::binary) << pdf;
  std::string text = PdfFileText(path);
  std::filesystem::remove(path);
  return text;
}

// The words of a text, sorted: the same words on both sides whatever order a reader puts the runs
// of a line in.
inline std::vector<std::string> SortedWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(std::move(w));
  std::sort(words.begin(), words.end());
  return words;
}

inline std::string CompareWords(const std::string& a, const std::string& b, const char* what) {
  if (a.rfind("#error", 0) == 0) return a;
  if (b.rfind("#error", 0) == 0) return b;
  const std::vector<std::string> wa = SortedWords(a), wb = SortedWords(b);
  if (wa.empty()) return std::string(what) + ": no text in the work's PDF";
  const auto [ia, ib] = std::mismatch(wa.begin(), wa.end(), wb.begin(), wb.end());
  if (ia == wa.end() && ib == wb.end()) return std::string();
  return std::string(what) + ": the work's PDF has " + std::to_string(wa.size()) + " words, the floor's " +
         std::to_string(wb.size()) + "; first apart: «" + (ia != wa.end() ? *ia : "") + "» against «" +
         (ib != wb.end() ? *ib : "") + "»";
}

// The same words in two PDFs' texts (bytes in memory).
inline std::string SamePdfTexts(const std::string& work, const std::string& floor) {
  return CompareWords(PdfText(work), PdfText(floor), "PDF texts differ");
}

// The same, of two PDF files.
inline std::string SamePdfFileTexts(const std::string& work, const std::string& floor) {
  return CompareWords(PdfFileText(work), PdfFileText(floor), "PDF texts differ");
}

// A file of a zip archive, whole; empty when it is not there.
inline std::string ZipEntry(zip_t* archive, const char* name) {
  zip_stat_t st;
  if (zip_stat(archive, name, 0, &st) != 0) return std::string();
  zip_file_t* f = zip_fopen(archive, name, 0);
  if (f == nullptr) return std::string();
  std::string bytes(static_cast<std::size_t>(st.size), '\0');
  const zip_int64_t got = zip_fread(f, bytes.data(), st.size);
  zip_fclose(f);
  if (got < 0) return std::string();
  bytes.resize(static_cast<std::size_t>(got));
  return bytes;
}

// The cells of a workbook's first sheet by reference ("B7"), as their texts (shared and inline
// strings resolved, numbers as written); "#error" when the file does not read.
inline std::map<std::string, std::string> SheetCells(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) return {{"#error", "not a zip archive: " + path}};
  const std::string shared = ZipEntry(archive, "xl/sharedStrings.xml");
  const std::string sheet = ZipEntry(archive, "xl/worksheets/sheet1.xml");
  zip_close(archive);
  std::vector<std::string> strings;
  pugi::xml_document doc;
  if (!shared.empty() && doc.load_buffer(shared.data(), shared.size())) {
    for (pugi::xml_node si : doc.child("sst").children("si")) {
      std::string text;
      // Plain and rich texts: every run's text in order.
      for (pugi::xpath_node t : si.select_nodes(".//t")) text += t.node().text().get();
      strings.push_back(std::move(text));
    }
  }
  std::map<std::string, std::string> cells;
  pugi::xml_document book;
  if (sheet.empty() || !book.load_buffer(sheet.data(), sheet.size())) return {{"#error", "no first sheet: " + path}};
  for (pugi::xml_node row : book.child("worksheet").child("sheetData").children("row")) {
    for (pugi::xml_node c : row.children("c")) {
      const std::string type = c.attribute("t").value();
      std::string value;
      if (type == "s") {
        const std::size_t n = static_cast<std::size_t>(c.child("v").text().as_ullong());
        value = n < strings.size() ? strings[n] : "#bad shared string";
      } else if (type == "inlineStr") {
        for (pugi::xpath_node t : c.select_nodes(".//t")) value += t.node().text().get();
      } else {
        value = c.child("v").text().get();
      }
      if (!value.empty()) cells[c.attribute("r").value()] = std::move(value);
    }
  }
  return cells;
}

// Two cells' texts alike: the same text, or numbers equal to 12 significant digits.
inline bool SameCell(const std::string& a, const std::string& b) {
  if (a == b) return true;
  char* endA = nullptr;
  char* endB = nullptr;
  const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
  if (a.empty() || b.empty() || *endA != '\0' || *endB != '\0') return false;
  return std::abs(x - y) <= 1e-12 * std::max(std::abs(x), std::abs(y));
}

// The same cells in the first sheets of two workbooks; `only` limits the check to the cells whose
// column letters it holds (empty: every cell).
inline std::string SameSheetCells(const std::string& work, const std::string& floor, const std::string& only = "") {
  const auto a = SheetCells(work), b = SheetCells(floor);
  if (a.count("#error")) return a.at("#error");
  if (b.count("#error")) return b.at("#error");
  const auto kept = [&only](const std::string& ref) {
    return only.empty() || only.find(ref.substr(0, ref.find_first_of("0123456789"))) != std::string::npos;
  };
  std::size_t compared = 0;
  for (const auto& [ref, value] : b) {
    if (!kept(ref)) continue;
    const auto it = a.find(ref);
    if (it == a.end() || !SameCell(it->second, value))
      return "cell " + ref + ": the work wrote «" + (it == a.end() ? std::string() : it->second) + "», the floor «" + value +
             "»";
    ++compared;
  }
  std::size_t kept_a = 0;
  for (const auto& [ref, value] : a) kept_a += kept(ref) ? 1 : 0;
  if (kept_a != compared)
    return "the work wrote " + std::to_string(kept_a) + " cells, the floor " + std::to_string(compared);
  if (compared == 0) return "no cells in either workbook";
  return std::string();
}

// The same fields (by name) and records (each value's text) in two data sets, both walked from
// their first record.
inline std::string SameRecords(TDataSet& work, TDataSet& floor) {
  if (work.FieldCount() != floor.FieldCount())
    return "the work has " + std::to_string(work.FieldCount()) + " fields, the floor " + std::to_string(floor.FieldCount());
  if (work.RecordCount() != floor.RecordCount())
    return "the work has " + std::to_string(work.RecordCount()) + " records, the floor " +
           std::to_string(floor.RecordCount());
  for (int f = 0; f < work.FieldCount(); ++f)
    if (work.Fields()->Fields(f)->FieldName() != floor.Fields()->Fields(f)->FieldName())
      return "field " + std::to_string(f) + " is " + rtl::StringToUtf8(work.Fields()->Fields(f)->FieldName()) + " in the work, " +
             rtl::StringToUtf8(floor.Fields()->Fields(f)->FieldName()) + " in the floor";
  work.First();
  floor.First();
  for (int r = 0; !work.Eof() && !floor.Eof(); ++r, work.Next(), floor.Next()) {
    for (int f = 0; f < work.FieldCount(); ++f) {
      TField* a = work.Fields()->Fields(f);
      TField* b = floor.Fields()->Fields(f);
      // The memory table's own record number says where a record was made, not what it holds.
      if (a->FieldName() == u"RecId") continue;
      // Numbers by value: a field's precision shapes its text, not what it holds.
      const TFieldType type = a->DataType();
      const bool number = type == ftFloat || type == ftCurrency || type == ftExtended;
      if (a->IsNull() != b->IsNull() || (number ? a->AsFloat() != b->AsFloat() : a->AsString() != b->AsString()))
        return "record " + std::to_string(r) + ", " + rtl::StringToUtf8(a->FieldName()) + ": the work «" +
               rtl::StringToUtf8(a->AsString()) + "» (" + rtl::StringToUtf8(a->ClassName()) + "), the floor «" +
               rtl::StringToUtf8(b->AsString()) + "» (" + rtl::StringToUtf8(b->ClassName()) + ")";
    }
  }
  return std::string();
}

}  // namespace bench
