// The data set's TAB-delimited text file: a line of field names, then one line of edit texts per
// visible record. Values are neither quoted nor escaped.

#include "Utils/Data/MemData.h"

#include "Platform/Rtl/Classes.h"

namespace {

bool TextFileField(const TField* f) {
  return f->FieldKind() != fkCalculated && f->FieldKind() != fkLookup && !f->IsBlob();
}

// The text before the first delimiter, then on after it; an empty rest ends the line.
std::vector<String> SplitLine(const String& line, char16_t delimiter) {
  std::vector<String> pieces;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t p = line.find(delimiter, start);
    if (p == String::npos) {
      pieces.push_back(line.substr(start));
      break;
    }
    pieces.push_back(line.substr(start, p - start));
    start = p + 1;
  }
  return pieces;
}

}  // namespace

void TdxCustomMemData::SaveToTextFile(const String& fileName) {
  if (!Active()) return;
  TStringList lines;
  std::vector<TField*> fields;
  for (TField* f : *Fields())
    if (TextFileField(f)) fields.push_back(f);
  DisableControls();
  TBookmark mark = GetBookmark();
  try {
    String header;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) header += delimiterChar_;
      header += fields[i]->FieldName();
    }
    lines.Add(header);
    First();
    while (!Eof()) {
      String line;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += delimiterChar_;
        line += fields[i]->EditText();
      }
      lines.Add(line);
      Next();
    }
    if (BookmarkValid(mark)) GotoBookmark(mark);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  lines.SaveToFile(fileName, rtl::TextEncoding::Ansi);
}

void TdxCustomMemData::LoadFromTextFile(const String& fileName) {
  TStringList lines;
  lines.LoadFromFile(fileName);
  if (lines.Count() == 0) return;
  SetLoading(true);
  DisableControls();
  LoadingScope finish{this};
  Close();
  Open();
  std::vector<TField*> columns;
  for (const String& name : SplitLine(lines[0], delimiterChar_)) {
    TField* f = InternalFindField(name);
    columns.push_back(f != nullptr && TextFileField(f) ? f : nullptr);
  }
  for (int i = 1; i < lines.Count(); ++i) {
    const std::vector<String> pieces = SplitLine(lines[i], delimiterChar_);
    if (pieces.size() > columns.size())
      throw EListError(u"List index out of bounds (" + IntToStr(static_cast<int>(columns.size())) + u")");
    Append();
    try {
      for (std::size_t k = 0; k < pieces.size(); ++k)
        if (columns[k] != nullptr && !pieces[k].empty()) columns[k]->SetEditText(pieces[k]);
      Post();
    } catch (...) {
      Cancel();
      throw;
    }
  }
}
