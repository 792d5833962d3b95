/*
 * Fills a template workbook from data sets: cells hold tags such as <#TABLE.FIELD>, and a row with
 * tags is written once for each record of the first data set it names. TFiller parses the rows
 * into plans, loads the data, works out how many times each row is written, and then produces the
 * row XML. A row map per sheet turns template row numbers into output ones, and formulas, merged
 * cells, ranges and defined names are all moved through it. The plans point into the template's
 * rows and into the shared sources, so both must stay in place until writing ends.
 */
#include "Platform/Report/XlsxFill.h"

#include "Platform/Cx/cxGridExport.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Db/Fields.h"
#include "Platform/Rtl/DateUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace xlsx {

namespace {

String Text(std::string_view utf8) { return rtl::Utf8ToString(utf8); }

// The message starts with the cell's address, as in "Sheet1!B5: ...", so that the user can find
// the faulty tag in the template.
[[noreturn]] void Fail(const TSheet& sheet, int column, int row, const String& what) {
  throw EXlsxError(Text(sheet.Name) + u"!" + Text(CellName(column, row)) + u": " + what);
}

// One data set as the filler reads it: by record number, without moving its cursor where the
// storage allows, otherwise from values read once by walking it.
class TSource {
 public:
  explicit TSource(TDataSet* dataSet) : dataSet_(dataSet) {}
  TDataSet* DataSet() const { return dataSet_; }
  // The position of a field in fields_ is also its column in values_, so every field must be
  // registered before Load runs.
  void Use(TField* field) {
    if (std::find(fields_.begin(), fields_.end(), field) == fields_.end()) fields_.push_back(field);
  }
  // Opens a closed data set and leaves it open. Where rows can be read by number only the count is
  // taken here; otherwise the registered fields of each record are copied.
  void Load() {
    if (!dataSet_->Active()) dataSet_->Open();
    direct_ = dataSet_->CanReadRows();
    if (direct_) {
      count_ = dataSet_->RecordCount();
      return;
    }
    // The walk moves the cursor, so the place is remembered and the attached controls are held
    // still meanwhile.
    const TBookmark place = dataSet_->GetBookmark();
    dataSet_->DisableControls();
    try {
      for (dataSet_->First(); !dataSet_->Eof(); dataSet_->Next()) {
        for (TField* f : fields_) values_.push_back(f->AsVariant());
        ++count_;
      }
    } catch (...) {
      dataSet_->EnableControls();
      throw;
    }
    // An empty data set may give no usable bookmark, hence both checks before going back.
    if (!place.empty() && dataSet_->BookmarkValid(place)) dataSet_->GotoBookmark(place);
    dataSet_->EnableControls();
  }
  int Count() const { return count_; }
  // Expects record to be below Count(), which the callers check, and a field that was passed to
  // Use before Load.
  Variant Value(int record, TField* field) const {
    if (direct_) return dataSet_->ReadRowValue(record, field);
    const auto at = std::find(fields_.begin(), fields_.end(), field) - fields_.begin();
    // Values lie record after record: with three fields, the second field of record 2 is at 2 * 3
    // + 1 = 7.
    return values_[static_cast<std::size_t>(record) * fields_.size() + static_cast<std::size_t>(at)];
  }

 private:
  TDataSet* dataSet_;
  std::vector<TField*> fields_;
  std::vector<Variant> values_;
  int count_ = 0;
  bool direct_ = false;
};

// A null Source marks plain text held in Literal; a tag has Source and Field set and leaves
// Literal empty.
struct TSegment {
  std::string Literal;
  TSource* Source = nullptr;
  TField* Field = nullptr;
};

struct TTagCell {
  std::size_t Cell = 0;  // index in the row
  std::vector<TSegment> Segments;
  // True when the tag is the cell's whole text. Such a cell can take a typed number or date, while
  // a tag mixed with text yields text.
  bool Single() const { return Segments.size() == 1 && Segments[0].Source != nullptr; }
};

// Count is how often the row is written: 1 for an ordinary row, 0 for one that disappears. Row
// points into the sheet's own vector, which must not be changed while plans exist.
struct TRowPlan {
  const TRow* Row = nullptr;
  TSource* Band = nullptr;  // the data set the row repeats for
  std::vector<TTagCell> Tags;
  int Count = 1;
};

// Where the rows of a template sheet land once bands are written.
class TRowMap {
 public:
  // Rows must be added in ascending order, because the lookups are binary searches. A row written
  // once leaves no entry, and prefix_ holds the running shift: row 5 written 3 times and row 8
  // dropped give 2 and then 1.
  void Add(int row, int count) {
    if (count == 1) return;
    rows_.push_back(row);
    counts_.push_back(count);
    prefix_.push_back((prefix_.empty() ? 0 : prefix_.back()) + (count - 1));
  }
  // Counts the shift of earlier rows only, so a repeated row starts where its first copy lands.
  // With row 5 written 3 times, First(5) is 5 and First(6) is 8.
  long First(int row) const {
    const auto k = std::lower_bound(rows_.begin(), rows_.end(), row) - rows_.begin();
    return row + (k == 0 ? 0 : prefix_[static_cast<std::size_t>(k - 1)]);
  }
  int Count(int row) const {
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), row);
    return it != rows_.end() && *it == row ? counts_[static_cast<std::size_t>(it - rows_.begin())] : 1;
  }
  // For a dropped row this is First(row) - 1, an empty span that MapEnds recognises by its start
  // lying past its end.
  long Last(int row) const { return First(row) + Count(row) - 1; }

 private:
  std::vector<int> rows_, counts_;
  std::vector<long> prefix_;
};

struct TSheetPlan {
  TSheet* Sheet = nullptr;
  std::vector<TRowPlan> Rows;
  TRowMap Map;
};

bool IsNumeric(TFieldType type) {
  switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftFloat: case ftCurrency: case ftBCD: case ftAutoInc:
    case ftLargeint:
      return true;
    default:
      return false;
  }
}

bool IsDate(TFieldType type) { return type == ftDate || type == ftTime || type == ftDateTime; }

void AppendNumber(std::string& out, double value) {
  // A spreadsheet number cannot be infinite or NaN, so such a value is written as 0.
  if (!std::isfinite(value)) value = 0;
  char digits[32];
  // to_chars ignores the locale, so the decimal separator is a point, and it writes the shortest
  // digits that read back as the same double.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  out.append(digits, end);
}

void AppendNumber(std::string& out, const Variant& v) {
  // Integers keep their own path because a double cannot hold every value above 2^53 exactly.
  const TVarType type = v.VarType();
  if (type == varInteger || type == varInt64 || type == varSmallint || type == varByte || type == varWord ||
      type == varLongWord) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v.AsInt64());
    (void)ec;
    out.append(digits, end);
  } else if (type == varCurrency) {
    // An amount as its exact decimal: the cell holds what the record holds.
    out += rtl::CurrToDecimal(v.AsCurrency());
  } else {
    AppendNumber(out, v.AsDouble());
  }
}

// The date part of a date-time pattern: what a date without a time of day shows.
String DatePart(const String& pattern) {
  const std::size_t hour = pattern.find_first_of(u"hH");
  if (hour == String::npos) return pattern;
  // For "dd.mm.yyyy hh:nn" the hour is at 11 and the last character before it that is no separator
  // at 9, leaving "dd.mm.yyyy". A pattern with nothing before the hour is returned whole.
  const std::size_t end = pattern.find_last_not_of(u" T", hour == 0 ? 0 : hour - 1);
  return hour == 0 || end == String::npos ? pattern : pattern.substr(0, end + 1);
}

// The tolerance is in days, about 0.09 ms, so rounding noise in the fraction does not count as a
// time of day.
bool HasTime(TDateTime d) { return std::abs(d - std::trunc(d)) > 1e-9; }

// A value as it reads inside a text.
std::string ValueText(const Variant& v, TFieldType type, const String& dateFormat) {
  if (v.IsNull() || v.IsEmpty()) return {};
  if (IsDate(type) || v.VarType() == varDate) {
    const TDateTime d = v.AsDateTime();
    // A pure date field follows DateToStr and not the format from the options.
    if (type == ftDate) return rtl::StringToUtf8(DateToStr(d));
    return rtl::StringToUtf8(FormatDateTime(HasTime(d) ? dateFormat : DatePart(dateFormat), d));
  }
  if (v.VarType() == varCurrency) return rtl::StringToUtf8(CurrToStr(v.AsCurrency()));
  if (type == ftFloat || type == ftCurrency || type == ftBCD) return rtl::StringToUtf8(FloatToStr(v.AsDouble()));
  return rtl::StringToUtf8(v.AsString());
}

// Longer texts are more than a spreadsheet cell holds.
constexpr std::size_t kMaxCellText = 32767;

// The limit counts UTF-16 units. A text never has more of them than UTF-8 bytes, so one short
// enough in bytes needs no conversion.
std::string CellText(std::string text) {
  if (text.size() <= kMaxCellText) return text;
  const String wide = rtl::Utf8ToString(text);
  if (wide.size() <= kMaxCellText) return text;
  std::size_t cut = kMaxCellText;
  // If the last unit kept is the first half of a surrogate pair, it is dropped as well, so that
  // the cut does not leave half a character.
  if (cut > 0 && wide[cut - 1] >= 0xD800 && wide[cut - 1] < 0xDC00) --cut;
  return rtl::StringToUtf8(wide.substr(0, cut));
}

class TFiller {
 public:
  TFiller(TWorkbook& book, TComponent* dataModule, const TFillOptions& options)
      : book_(book), dataModule_(dataModule), options_(options),
        dateCode_(SpreadsheetDateFormat(options.DateTimeFormat)),
        dayCode_(SpreadsheetDateFormat(DatePart(options.DateTimeFormat))) {}

  // The order matters. Every sheet is planned before loading, since a source must know the fields
  // wanted from it on all sheets. Loading gives the record counts that Measure needs, and all
  // sheets are measured before one is written, because a formula may refer to rows of another
  // sheet.
  void Run() {
    for (TSheet& sheet : book_.Sheets()) Plan(sheet);
    for (auto& [ds, source] : sources_) source.Load();
    for (TSheetPlan& plan : plans_) Measure(plan);
    for (TSheetPlan& plan : plans_) Write(plan);
    book_.RewriteDefinedNames([&](std::string_view formula) {
      return RewriteReferences(formula, [&](std::string_view sheet, TRefEnd& first, TRefEnd* last) {
        // A reference that names no sheet, or one without a plan, is left as it is, for there is
        // no row map to move it by.
        const TRowMap* map = sheet.empty() ? nullptr : MapOf(sheet);
        return map == nullptr || MapEnds(*map, first, last, 0, -1);
      });
    });
  }

 private:
  TSource& SourceFor(const TSheet& sheet, int column, int row, std::string_view name) {
    const String wide = Text(name);
    TComponent* c = dataModule_ != nullptr ? dataModule_->FindComponent(wide) : nullptr;
    auto* ds = dynamic_cast<TDataSet*>(c);
    if (ds == nullptr) Fail(sheet, column, row, u"в данных отчета нет таблицы «" + wide + u"»");
    // One source serves all tags of a data set, on whatever sheet. Elements of a std::map keep
    // their addresses as others are added, so the pointers in the segments stay valid.
    return sources_.try_emplace(ds, ds).first->second;
  }

  // Splits a text into literals and tags in reading order: "No. <#T.A> pcs" gives "No. ", the tag
  // and " pcs". A tag that is not closed, or names an unknown table or field, raises an error.
  std::vector<TSegment> ParseTags(const TSheet& sheet, int column, int row, const std::string& text) {
    std::vector<TSegment> out;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t open = text.find("<#", i);
      if (open == std::string::npos) {
        out.push_back({text.substr(i)});
        break;
      }
      if (open > i) out.push_back({text.substr(i, open - i)});
      const std::size_t close = text.find('>', open);
      if (close == std::string::npos)
        Fail(sheet, column, row, u"тег «" + Text(text.substr(open)) + u"» не закрыт знаком «>»");
      const std::string tag = text.substr(open + 2, close - open - 2);
      // The first dot divides the tag, so in <#A.B.C> the table is A and the field is B.C.
      const std::size_t dot = tag.find('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == tag.size())
        Fail(sheet, column, row,
             u"тег «<#" + Text(tag) + u">» должен называть таблицу и поле: <#ТАБЛИЦА.ПОЛЕ>");
      TSource& source = SourceFor(sheet, column, row, tag.substr(0, dot));
      const String fieldName = Text(tag.substr(dot + 1));
      TField* field = source.DataSet()->FindField(fieldName);
      if (field == nullptr)
        Fail(sheet, column, row,
             u"в таблице «" + source.DataSet()->Name() + u"» нет поля «" + fieldName + u"»");
      source.Use(field);
      out.push_back({{}, &source, field});
      i = close + 1;
    }
    return out;
  }

  void Plan(TSheet& sheet) {
    TSheetPlan plan;
    plan.Sheet = &sheet;
    for (const TRow& row : sheet.Rows) {
      TRowPlan rp;
      rp.Row = &row;
      for (std::size_t i = 0; i < row.Cells.size(); ++i) {
        const TCell& cell = row.Cells[i];
        // Cells with a formula are left out even if their text holds a tag; Write moves their
        // references instead.
        if (cell.Type != TCellType::Text || !cell.Formula.empty() || cell.ShownText().find("<#") == std::string::npos) continue;
        TTagCell tc;
        tc.Cell = i;
        tc.Segments = ParseTags(sheet, cell.Column, row.Index, cell.ShownText());
        // The first tag in the row decides which data set repeats it. Tags of other data sets in
        // that row show their first record on every copy.
        for (const TSegment& s : tc.Segments)
          if (rp.Band == nullptr && s.Source != nullptr) rp.Band = s.Source;
        rp.Tags.push_back(std::move(tc));
      }
      plan.Rows.push_back(std::move(rp));
    }
    plans_.push_back(std::move(plan));
  }

  void Measure(TSheetPlan& plan) {
    long last = 0;
    for (TRowPlan& rp : plan.Rows) {
      if (rp.Band != nullptr) {
        // A data set without records gives 0, which removes the row from the output.
        rp.Count = rp.Band->Count();
      } else if (options_.DeleteEmptyRows &&
                 std::all_of(rp.Row->Cells.begin(), rp.Row->Cells.end(),
                             [](const TCell& c) { return c.Type == TCellType::Blank && c.Formula.empty(); })) {
        // all_of is also true for a row with no cells at all, so that is dropped too.
        rp.Count = 0;
      }
      plan.Map.Add(rp.Row->Index, rp.Count);
    }
    // The end is worked out as a long and compared here, before Write narrows row numbers to int.
    if (!plan.Rows.empty()) last = plan.Map.Last(plan.Rows.back().Row->Index);
    if (last > kMaxRows)
      throw EXlsxError(u"Отчет не помещается на лист «" + Text(plan.Sheet->Name) +
                       u"»: на листе не больше 1 048 576 строк");
  }

  const TRowMap* MapOf(std::string_view sheet) const {
    for (const TSheetPlan& p : plans_)
      if (p.Sheet->Name == sheet) return &p.Map;
    return nullptr;
  }

  // Moves the rows of a reference; inside copy `copy` of band row `band` the band row itself means
  // that copy's row.
  static bool MapEnds(const TRowMap& map, TRefEnd& first, TRefEnd* last, int band, int copy) {
    // A copy of -1 switches the band handling off, as callers outside a repeated row need.
    // Otherwise the band row stands for the row of that one copy: with the band starting at 5,
    // copy 2 gives 7.
    auto start = [&](int row) { return copy >= 0 && row == band ? map.First(band) + copy : map.First(row); };
    auto end = [&](int row) { return copy >= 0 && row == band ? map.First(band) + copy : map.Last(row); };
    // A reference to whole columns has no row to move and stays valid.
    if (!first.HasRow()) return true;
    if (last == nullptr) {
      // A reference to a single dropped row is lost; one to a repeated row, made from outside it,
      // goes to the first copy.
      if (!(copy >= 0 && first.Row == band) && map.Count(first.Row) == 0) return false;
      const long r = start(first.Row);
      if (r > kMaxRows) return false;
      first.Row = static_cast<int>(r);
      return true;
    }
    // A range runs from the first copy of its top row to the last copy of its bottom row. If row 5
    // is written 3 times, 5:5 becomes 5:7; if it is dropped, 4:6 shrinks to 4:5 and 5:5 is refused
    // because 5 > 4.
    const long a = start(first.Row), b = end(last->Row);
    if (a > b || b > kMaxRows) return false;
    first.Row = static_cast<int>(a);
    last->Row = static_cast<int>(b);
    return true;
  }

  std::string MoveFormula(const TSheetPlan& plan, const std::string& formula, int band, int copy) const {
    return RewriteReferences(formula, [&](std::string_view sheet, TRefEnd& first, TRefEnd* last) {
      // Only references to the formula's own sheet follow the current copy. On another sheet the
      // same row number has nothing to do with this band.
      if (sheet.empty() || sheet == plan.Sheet->Name) return MapEnds(plan.Map, first, last, band, copy);
      const TRowMap* map = MapOf(sheet);
      return map == nullptr || MapEnds(*map, first, last, 0, -1);
    });
  }

  void Write(TSheetPlan& plan) {
    TSheet& sheet = *plan.Sheet;
    TStringTable& strings = book_.OutputStrings();
    TStyles& styles = book_.Styles();
    std::string out;
    int minColumn = kMaxColumns, maxColumn = -1;
    long firstRow = 0, lastRow = 0;
    // Changed cells are built in this copy, because the template cell must stay as it is for the
    // next copies of the row.
    TCell scratch;
    for (const TRowPlan& rp : plan.Rows) {
      const TRow& row = *rp.Row;
      const long base = plan.Map.First(row.Index);
      for (int copy = 0; copy < rp.Count; ++copy) {
        const int at = static_cast<int>(base + copy);
        out += "<row r=\"";
        out += std::to_string(at);
        out += '"';
        out += row.Attributes;
        if (row.Cells.empty()) {
          out += "/>";
          continue;
        }
        out += '>';
        std::size_t nextTag = 0;
        for (std::size_t i = 0; i < row.Cells.size(); ++i) {
          const TCell& cell = row.Cells[i];
          // The tags were collected in cell order, so one index moving along with the cells is
          // enough to match them.
          if (nextTag < rp.Tags.size() && rp.Tags[nextTag].Cell == i) {
            WriteTagCell(out, at, cell, rp.Tags[nextTag++], rp.Band, copy, strings, styles, scratch);
          } else if (!cell.Formula.empty()) {
            scratch = cell;
            // In band row 5, a formula B5*C5 becomes B7*C7 on the third copy, where copy is 2.
            scratch.Formula = MoveFormula(plan, cell.Formula, row.Index, rp.Band != nullptr ? copy : -1);
            if (!cell.ArrayRef.empty())
              scratch.ArrayRef = RewriteRangeList(cell.ArrayRef, [&](std::string_view, TRefEnd& f, TRefEnd* l) {
                return MapEnds(plan.Map, f, l, row.Index, rp.Band != nullptr ? copy : -1);
              });
            // If nothing is left of an array formula's range, the formula is kept for its own cell
            // alone.
            if (!cell.ArrayRef.empty() && scratch.ArrayRef.empty()) scratch.ArrayRef = CellName(cell.Column, at);
            AppendCellXml(out, at, scratch, strings);
          } else {
            AppendCellXml(out, at, cell, strings);
          }
        }
        out += "</row>";
        // Taking the first and last cell relies on the cells of a row being in column order.
        minColumn = std::min(minColumn, row.Cells.front().Column);
        maxColumn = std::max(maxColumn, row.Cells.back().Column);
        // Rows are numbered from 1, so 0 means that no row with cells has been written yet.
        if (firstRow == 0) firstRow = at;
        lastRow = at;
      }
    }
    // Merged cells of a band row are merged on each written row; others move or grow.
    std::vector<std::string> merges;
    for (const std::string& m : sheet.Merges) {
      const std::size_t colon = m.find(':');
      const auto a = ParseCellName(std::string_view(m).substr(0, colon));
      const auto b = colon == std::string::npos ? a : ParseCellName(std::string_view(m).substr(colon + 1));
      if (!a || !b) continue;
      // A merge within one row is repeated for each copy: B5:D5 on three copies gives B5:D5, B6:D6
      // and B7:D7, and on a dropped row none.
      if (a->Row == b->Row && plan.Map.Count(a->Row) != 1) {
        const long base = plan.Map.First(a->Row);
        for (int copy = 0; copy < plan.Map.Count(a->Row); ++copy)
          merges.push_back(CellName(a->Column, static_cast<int>(base + copy)) + ":" +
                           CellName(b->Column, static_cast<int>(base + copy)));
        continue;
      }
      // A merge over several rows stays a single one and grows or shrinks with them; it goes when
      // none of its rows is left.
      const std::string moved = RewriteRangeList(m, [&](std::string_view, TRefEnd& f, TRefEnd* l) {
        return MapEnds(plan.Map, f, l, 0, -1);
      });
      if (!moved.empty()) merges.push_back(moved);
    }
    sheet.Merges = std::move(merges);
    sheet.RewriteRanges([&](std::string_view, TRefEnd& f, TRefEnd* l) { return MapEnds(plan.Map, f, l, 0, -1); });
    // maxColumn is still -1 when no cell was written, and the sheet then gets the one-cell extent
    // A1.
    sheet.Dimension = maxColumn < 0 ? "A1"
                                    : CellName(minColumn, static_cast<int>(firstRow)) + ":" +
                                          CellName(maxColumn, static_cast<int>(lastRow));
    sheet.RowsXml = std::move(out);
  }

  void WriteTagCell(std::string& out, int at, const TCell& cell, const TTagCell& tag, const TSource* band, int copy,
                    TStringTable& strings, TStyles& styles, TCell& scratch) {
    // The band's data set advances with the copies, while any other is read at record 0. Callers
    // compare the number with Count(), since such a data set may be empty.
    auto record = [&](const TSource* source) { return source == band ? copy : 0; };
    if (tag.Single()) {
      const TSegment& s = tag.Segments[0];
      const int r = record(s.Source);
      const Variant v = r < s.Source->Count() ? s.Source->Value(r, s.Field) : Variant(Null);
      const TFieldType type = s.Field->DataType();
      // A missing value still writes the cell, without content, so that it keeps its style.
      if (v.IsNull() || v.IsEmpty()) {
        out += "<c r=\"";
        AppendCellName(out, cell.Column, at);
        out += '"';
        if (cell.Style != 0) out += " s=\"" + std::to_string(cell.Style) + '"';
        out += cell.Extra;
        out += "/>";
        return;
      }
      if (IsNumeric(type) || IsDate(type) || type == ftBoolean) {
        int style = cell.Style;
        // A date format chosen in the template wins. Otherwise the number is given one, without
        // the time part when the value has none, since it would show as a plain number.
        if (IsDate(type) && !styles.IsDateFormat(style))
          style = styles.WithNumberFormat(style, type == ftDate || !HasTime(v.AsDateTime()) ? dayCode_ : dateCode_);
        // An amount whose field says how it shows keeps that look where the template gives none;
        // money without a look of its own shows as money, not in the general form that turns its
        // digits into a power of ten.
        if (IsNumeric(type) && styles.NumberFormat(style) == "General") {
          const auto* number = dynamic_cast<const TNumericField*>(s.Field);
          if (number != nullptr && !number->DisplayFormat().empty())
            style = styles.WithNumberFormat(style, cx::SpreadsheetNumberFormat(number->DisplayFormat()));
          else if (type == ftBCD || type == ftCurrency)
            style = styles.WithNumberFormat(style, cx::SpreadsheetNumberFormat(u",0.00"));
        }
        out += "<c r=\"";
        AppendCellName(out, cell.Column, at);
        out += '"';
        if (style != 0) {
          out += " s=\"";
          out += std::to_string(style);
          out += '"';
        }
        out += cell.Extra;
        if (type == ftBoolean) {
          out += v.AsBoolean() ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
          return;
        }
        out += "><v>";
        // A date goes out as its count of days with the time as the fraction, noon being .5.
        if (IsDate(type)) AppendNumber(out, static_cast<double>(v.AsDateTime()));
        else AppendNumber(out, v);
        out += "</v></c>";
        return;
      }
    }
    std::string text;
    for (const TSegment& s : tag.Segments) {
      if (s.Source == nullptr) {
        text += s.Literal;
        continue;
      }
      const int r = record(s.Source);
      // A data set with no record to show adds nothing here, but the literal text around the tag
      // remains.
      if (r < s.Source->Count()) text += ValueText(s.Source->Value(r, s.Field), s.Field->DataType(), options_.DateTimeFormat);
    }
    scratch = cell;
    // The copy sheds the template's rich text and shared string, so that the filled text is the
    // one it carries.
    scratch.RichXml.clear();
    scratch.Shared.reset();
    scratch.Text = CellText(std::move(text));
    scratch.Type = scratch.Text.empty() ? TCellType::Blank : TCellType::Text;
    AppendCellXml(out, at, scratch, strings);
  }

  TWorkbook& book_;
  TComponent* dataModule_;
  const TFillOptions& options_;
  std::string dateCode_, dayCode_;
  // Filled while the sheets are planned; segments and row plans keep pointers to these elements.
  std::map<TDataSet*, TSource> sources_;
  std::vector<TSheetPlan> plans_;
};

}  // namespace

// Translates a date pattern into a spreadsheet number format: minutes are n in the one and m in
// the other, and each z becomes a 0. So "hh:nn:ss.zzz" turns into "hh:mm:ss.000".
std::string SpreadsheetDateFormat(std::u16string_view pattern) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    // Either kind of quote switches quoting on or off and is written as a double quote; letters in
    // between are copied untranslated.
    if (c == u'"' || c == u'\'') {
      quoted = !quoted;
      out += '"';
      continue;
    }
    if (!quoted && (c == u'n' || c == u'N')) {
      out += 'm';
      continue;
    }
    if (!quoted && (c == u'z' || c == u'Z')) {
      out += '0';
      continue;
    }
    if (!quoted && pattern.substr(i, 4) == u"ampm") {
      out += "AM/PM";
      // Skips three characters and leaves the fourth to the loop's own step.
      i += 3;
      continue;
    }
    out += rtl::StringToUtf8(std::u16string_view(&pattern[i], 1));
  }
  return out;
}

// Changes book in place. A null dataModule is accepted as long as the template has no tags; the
// first tag then fails as an unknown table.
void FillWorkbook(TWorkbook& book, TComponent* dataModule, const TFillOptions& options) {
  TFiller(book, dataModule, options).Run();
}

}  // namespace xlsx
