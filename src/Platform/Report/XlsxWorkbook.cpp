#include "Platform/Report/XlsxWorkbook.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace xlsx {

namespace {

const String kNotAWorkbook = u"Файл не является книгой Excel (.xlsx) или поврежден";
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_declaration;
const char* const kRowsMarker = "<!--vesk-rows-->";

[[noreturn]] void Halt(const String& message) { throw EXlsxError(message); }

String Wide(std::string_view utf8) { return rtl::Utf8ToString(utf8); }

std::string_view LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon != nullptr ? std::string_view(colon + 1) : std::string_view(name);
}

// A new element's name with the prefix its parent's elements use (some writers prefix the main
// namespace, "x:row").
std::string Named(pugi::xml_node parent, const char* local) {
  const std::string_view name = parent.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string(local) : std::string(name.substr(0, colon + 1)) + local;
}

pugi::xml_node Child(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) return c;
  return {};
}

std::vector<pugi::xml_node> Children(pugi::xml_node node, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c.name()) == local) out.push_back(c);
  return out;
}

// The attribute whose local name matches (relationship ids come with any prefix).
pugi::xml_attribute Attribute(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (LocalName(a.name()) == local) return a;
  return {};
}

std::unique_ptr<pugi::xml_document> ParseXml(const std::string& bytes, const std::string& part) {
  auto doc = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result = doc->load_buffer(bytes.data(), bytes.size(), kParseFlags);
  if (!result || !doc->document_element())
    Halt(u"Книга Excel повреждена: ошибка XML в части «" + Wide(part) + u"» (позиция " +
         Wide(std::to_string(result.offset)) + u")");
  return doc;
}

std::string ToXml(const pugi::xml_document& doc) {
  std::ostringstream out;
  // Office writes this declaration; a part read without one gets it too.
  if (doc.first_child().type() != pugi::node_declaration)
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// "xl/worksheets/../sharedStrings.xml" from a part's folder and a relationship target.
std::string ResolveTarget(std::string_view base, std::string_view target) {
  std::string path = target.starts_with('/') ? std::string(target.substr(1)) : std::string(base) + std::string(target);
  std::vector<std::string> pieces;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = std::min(path.find('/', i), path.size());
    std::string piece = path.substr(i, j - i);
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.push_back(piece);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : pieces) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string FolderOf(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

std::string RelsOf(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash + 1)) + "_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

bool EndsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

void AppendAttributeValue(std::string& out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += c;
    }
  }
}

void AppendInt(std::string& out, long long value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  out.append(digits, end);
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that XML cannot hold come escaped as "_xHHHH_".
std::string DecodeEscapes(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::u16string wide;
  const String source = rtl::Utf8ToString(text);
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == u'_' && i + 6 < source.size() && source[i + 1] == u'x' && source[i + 6] == u'_' &&
        std::all_of(source.begin() + static_cast<std::ptrdiff_t>(i) + 2, source.begin() + static_cast<std::ptrdiff_t>(i) + 6,
                    [](char16_t h) { return h < 0x80 && IsHex(static_cast<char>(h)); })) {
      wide += static_cast<char16_t>(std::stoi(rtl::StringToUtf8(source.substr(i + 2, 4)), nullptr, 16));
      i += 6;
    } else {
      wide += source[i];
    }
  }
  return rtl::StringToUtf8(wide);
}

// Text of a string item: its <t>, or the <t> of its runs; phonetic runs are no part of it.
std::string ItemText(pugi::xml_node item, bool& rich) {
  rich = false;
  std::string text;
  for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view name = LocalName(c.name());
    if (name == "t") {
      text += c.text().get();
    } else if (name == "r") {
      rich = true;
      text += Child(c, "t").text().get();
    }
  }
  return DecodeEscapes(std::move(text));
}

std::string InnerXml(pugi::xml_node node) {
  std::ostringstream out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) c.print(out, "", pugi::format_raw);
  return out.str();
}

std::string RawAttributes(pugi::xml_node node, std::initializer_list<std::string_view> skip) {
  std::string out;
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (std::find(skip.begin(), skip.end(), std::string_view(a.name())) != skip.end()) continue;
    out += ' ';
    out += a.name();
    out += "=\"";
    AppendAttributeValue(out, a.value());
    out += '"';
  }
  return out;
}

// What reading a workbook has spent of its limits, and the file it names in their messages.
struct TReadContext {
  String File;
  TPackageLimits Limits = PackageLimits();
  std::size_t CellBytes = 0;

  void TakeCell(const TCell& cell) {
    Take(sizeof(TCell) + cell.Text.size() + cell.RichXml.size() + cell.Formula.size() + cell.Value.size() +
         cell.Extra.size() + cell.ArrayRef.size());
  }
  void Take(std::size_t bytes) {
    CellBytes += bytes;
    if (CellBytes > Limits.MaxCellBytes)
      Halt(TooLarge(File, u"ячейки с их текстами и формулами занимают больше " +
                              Wide(std::to_string(Limits.MaxCellBytes >> 20)) + u" МБ"));
  }
};

std::unique_ptr<pugi::xml_document> ParseXml(const std::string& bytes, const std::string& part, const TReadContext& context) {
  std::size_t markup = 0;
  for (char c : bytes)
    if (c == '<' || c == '=') ++markup;
  if (markup > context.Limits.MaxPartMarkup)
    Halt(TooLarge(context.File, u"в части «" + Wide(part) + u"» слишком много элементов и атрибутов"));
  return ParseXml(bytes, part);
}

using TSharedItems = std::vector<std::shared_ptr<const TSharedItem>>;

String Place(const std::string& sheet, int column, int row) {
  return Wide(sheet) + u"!" + Wide(CellName(column, row));
}

int ParseInt(std::string_view text, int fallback) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

// Shifts the relative parts of a formula's references, as a shared formula is copied to its cells.
std::string ShiftFormula(std::string_view formula, int rows, int columns) {
  return RewriteReferences(formula, [&](std::string_view, TRefEnd& first, TRefEnd* last) {
    for (TRefEnd* end : {&first, last}) {
      if (end == nullptr) continue;
      if (end->HasRow() && !end->AbsRow) end->Row += rows;
      if (end->HasColumn() && !end->AbsColumn) end->Column += columns;
      if ((end->HasRow() && (end->Row < 1 || end->Row > kMaxRows)) ||
          (end->HasColumn() && (end->Column < 0 || end->Column >= kMaxColumns)))
        return false;
    }
    return true;
  });
}

void ReadSheet(TSheet& sheet, const std::string& bytes, const TSharedItems& strings, TReadContext& context) {
  sheet.Dom = ParseXml(bytes, sheet.Part, context);
  pugi::xml_node root = sheet.Dom->document_element();
  pugi::xml_node data = Child(root, "sheetData");
  if (LocalName(root.name()) != "worksheet" || !data)
    Halt(u"Книга Excel повреждена: на листе «" + Wide(sheet.Name) + u"» нет данных листа");
  struct TSharedMaster {
    std::string Formula;
    int Row, Column;
  };
  std::map<std::string, TSharedMaster> masters;
  struct TFollower {
    int Row, Column;
    std::string Si;
  };
  std::vector<TFollower> followers;
  int lastRow = 0;
  for (pugi::xml_node r : Children(data, "row")) {
    TRow row;
    const pugi::xml_attribute ra = r.attribute("r");
    row.Index = ra ? ParseInt(ra.value(), -1) : lastRow + 1;
    if (row.Index < 1 || row.Index > kMaxRows)
      Halt(u"Книга Excel повреждена: на листе «" + Wide(sheet.Name) + u"» строка «" + Wide(ra.value()) +
           u"» вне листа (строк не больше 1 048 576)");
    lastRow = row.Index;
    row.Attributes = RawAttributes(r, {"r", "spans"});
    int lastColumn = -1;
    for (pugi::xml_node c : Children(r, "c")) {
      TCell cell;
      const pugi::xml_attribute ca = c.attribute("r");
      if (ca) {
        const auto ref = ParseCellName(ca.value());
        if (!ref || ref->Row != row.Index)
          Halt(u"Книга Excel повреждена: на листе «" + Wide(sheet.Name) + u"» неверная ссылка на ячейку «" +
               Wide(ca.value()) + u"»");
        cell.Column = ref->Column;
      } else {
        cell.Column = lastColumn + 1;
      }
      if (cell.Column <= lastColumn || cell.Column >= kMaxColumns)
        Halt(u"Книга Excel повреждена: на листе «" + Wide(sheet.Name) + u"» ячейки строки " +
             Wide(std::to_string(row.Index)) + u" идут не по порядку");
      lastColumn = cell.Column;
      cell.Style = std::max(0, ParseInt(c.attribute("s").value(), 0));
      cell.Extra = RawAttributes(c, {"r", "s", "t"});
      const std::string_view type = c.attribute("t").value();
      const pugi::xml_node v = Child(c, "v");
      const pugi::xml_node f = Child(c, "f");
      if (type == "s") {
        const int index = ParseInt(v.text().get(), -1);
        if (index < 0 || static_cast<std::size_t>(index) >= strings.size())
          Halt(Place(sheet.Name, cell.Column, row.Index) + u": номер общей строки «" + Wide(v.text().get()) +
               u"» вне таблицы строк книги");
        cell.Type = TCellType::Text;
        cell.Shared = strings[static_cast<std::size_t>(index)];
      } else if (type == "inlineStr") {
        bool rich = false;
        const pugi::xml_node is = Child(c, "is");
        cell.Type = TCellType::Text;
        cell.Text = ItemText(is, rich);
        if (rich) cell.RichXml = InnerXml(is);
      } else if (type == "str" || type == "d") {
        cell.Type = TCellType::Text;
        cell.Text = v.text().get();
      } else if (type == "b") {
        cell.Type = TCellType::Boolean;
        cell.Value = v.text().get();
      } else if (type == "e") {
        cell.Type = TCellType::Error;
        cell.Value = v.text().get();
      } else if (v) {
        cell.Type = TCellType::Number;
        cell.Value = v.text().get();
      }
      if (f) {
        const std::string_view ft = f.attribute("t").value();
        cell.Formula = f.text().get();
        if (ft == "shared") {
          const std::string si = f.attribute("si").value();
          if (!cell.Formula.empty() && f.attribute("ref"))
            masters[si] = {cell.Formula, row.Index, cell.Column};
          else
            followers.push_back({row.Index, cell.Column, si});
        } else if (ft == "array") {
          cell.ArrayRef = f.attribute("ref").value();
        }
        // A formula's cached result is stale once rows move; it is computed when the book opens.
        cell.Type = TCellType::Blank;
        cell.Value.clear();
        cell.Text.clear();
        cell.RichXml.clear();
        cell.Shared.reset();
      }
      context.TakeCell(cell);
      row.Cells.push_back(std::move(cell));
    }
    sheet.Rows.push_back(std::move(row));
  }
  std::stable_sort(sheet.Rows.begin(), sheet.Rows.end(), [](const TRow& a, const TRow& b) { return a.Index < b.Index; });
  for (std::size_t i = 1; i < sheet.Rows.size(); ++i)
    if (sheet.Rows[i].Index == sheet.Rows[i - 1].Index)
      Halt(u"Книга Excel повреждена: на листе «" + Wide(sheet.Name) + u"» строка " +
           Wide(std::to_string(sheet.Rows[i].Index)) + u" записана дважды");
  // Shared formulas become formulas of their own, so that each cell can move on its own.
  for (const TFollower& follower : followers) {
    auto master = masters.find(follower.Si);
    auto* cell = const_cast<TCell*>(sheet.Cell(CellName(follower.Column, follower.Row)));
    if (master == masters.end() || cell == nullptr) continue;
    cell->Formula = ShiftFormula(master->second.Formula, follower.Row - master->second.Row,
                                 follower.Column - master->second.Column);
    context.Take(cell->Formula.size());
  }
  data.remove_children();
  sheet.Dimension = Child(root, "dimension").attribute("ref").value();
  if (pugi::xml_node merges = Child(root, "mergeCells")) {
    for (pugi::xml_node m : Children(merges, "mergeCell")) sheet.Merges.push_back(m.attribute("ref").value());
    merges.remove_children();
  }
}

}  // namespace

// --- cells and sheets -----------------------------------------------------------------------

const TCell* TRow::Cell(int column) const {
  auto it = std::lower_bound(Cells.begin(), Cells.end(), column, [](const TCell& c, int col) { return c.Column < col; });
  return it != Cells.end() && it->Column == column ? &*it : nullptr;
}

const TRow* TSheet::Row(int index) const {
  auto it = std::lower_bound(Rows.begin(), Rows.end(), index, [](const TRow& r, int i) { return r.Index < i; });
  return it != Rows.end() && it->Index == index ? &*it : nullptr;
}

const TCell* TSheet::Cell(std::string_view name) const {
  const auto ref = ParseCellName(name);
  if (!ref) return nullptr;
  const TRow* row = Row(ref->Row);
  return row != nullptr ? row->Cell(ref->Column) : nullptr;
}

double TSheet::ColumnWidth(int column) const {
  if (!Dom) return 0;
  for (pugi::xml_node cols : Children(Dom->document_element(), "cols"))
    for (pugi::xml_node col : Children(cols, "col"))
      if (column + 1 >= col.attribute("min").as_int() && column + 1 <= col.attribute("max").as_int())
        return col.attribute("width").as_double();
  return 0;
}

double TSheet::RowHeight(int index) const {
  const TRow* row = Row(index);
  if (row == nullptr) return 0;
  const std::size_t at = row->Attributes.find(" ht=\"");
  return at == std::string::npos ? 0 : std::atof(row->Attributes.c_str() + at + 5);
}

void TSheet::RewriteRanges(const TRefVisitor& visitor) {
  if (!Dom) return;
  pugi::xml_node root = Dom->document_element();
  auto rewrite = [&](pugi::xml_node node, const char* attribute) {
    pugi::xml_attribute a = node.attribute(attribute);
    if (!a) return true;
    const std::string list = RewriteRangeList(a.value(), visitor);
    if (list.empty()) return false;
    a.set_value(list.c_str());
    return true;
  };
  for (pugi::xml_node cf : Children(root, "conditionalFormatting"))
    if (!rewrite(cf, "sqref")) root.remove_child(cf);
  for (pugi::xml_node dvs : Children(root, "dataValidations"))
    for (pugi::xml_node dv : Children(dvs, "dataValidation"))
      if (!rewrite(dv, "sqref")) dvs.remove_child(dv);
  for (pugi::xml_node links : Children(root, "hyperlinks"))
    for (pugi::xml_node link : Children(links, "hyperlink"))
      if (!rewrite(link, "ref")) links.remove_child(link);
}

void AppendEscaped(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\t':
      case '\n': out += c; break;
      case '\r': out += "_x000D_"; break;
      case '_':
        // A literal "_xHHHH_" would be read as an escape: escape its underscore.
        if (i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 2,
                        text.begin() + static_cast<std::ptrdiff_t>(i) + 6, [](char h) { return std::isxdigit(static_cast<unsigned char>(h)); }))
          out += "_x005F_";
        else
          out += c;
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char hex[] = "0123456789ABCDEF";
          out += "_x00";
          out += hex[(c >> 4) & 0xF];
          out += hex[c & 0xF];
          out += '_';
        } else {
          out += c;
        }
    }
  }
}

void AppendCellXml(std::string& out, int row, const TCell& cell, TStringTable& strings) {
  out += "<c r=\"";
  AppendCellName(out, cell.Column, row);
  out += '"';
  if (cell.Style != 0) {
    out += " s=\"";
    AppendInt(out, cell.Style);
    out += '"';
  }
  out += cell.Extra;
  if (!cell.Formula.empty()) {
    if (!cell.ArrayRef.empty()) {
      out += "><f t=\"array\" ref=\"";
      AppendAttributeValue(out, cell.ArrayRef);
      out += "\">";
    } else {
      out += "><f>";
    }
    AppendEscaped(out, cell.Formula);
    out += "</f></c>";
    return;
  }
  switch (cell.Type) {
    case TCellType::Blank: out += "/>"; return;
    case TCellType::Number: out += "><v>"; break;
    case TCellType::Boolean: out += " t=\"b\"><v>"; break;
    case TCellType::Error: out += " t=\"e\"><v>"; break;
    case TCellType::Text:
      out += " t=\"s\"><v>";
      AppendInt(out, cell.ShownRichXml().empty() ? strings.Add(cell.ShownText()) : strings.AddRich(cell.ShownRichXml()));
      out += "</v></c>";
      return;
  }
  AppendEscaped(out, cell.Value);
  out += "</v></c>";
}

// --- styles ------------------------------------------------------------------------------------

namespace {

const std::map<int, std::string>& BuiltInFormats() {
  static const std::map<int, std::string> formats = {
      {0, "General"}, {1, "0"}, {2, "0.00"}, {3, "#,##0"}, {4, "#,##0.00"}, {9, "0%"}, {10, "0.00%"},
      {11, "0.00E+00"}, {12, "# ?/?"}, {13, "# ?\?/??"}, {14, "mm-dd-yy"}, {15, "d-mmm-yy"}, {16, "d-mmm"},
      {17, "mmm-yy"}, {18, "h:mm AM/PM"}, {19, "h:mm:ss AM/PM"}, {20, "h:mm"}, {21, "h:mm:ss"},
      {22, "m/d/yy h:mm"}, {37, "#,##0 ;(#,##0)"}, {38, "#,##0 ;[Red](#,##0)"}, {39, "#,##0.00;(#,##0.00)"},
      {40, "#,##0.00;[Red](#,##0.00)"}, {45, "mm:ss"}, {46, "[h]:mm:ss"}, {47, "mmss.0"}, {48, "##0.0E+0"},
      {49, "@"}};
  return formats;
}

bool IsDateCode(std::string_view code) {
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const std::size_t close = code.find(']', i);
      const std::string_view inside = code.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1);
      if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'm' || inside[0] == 's' || inside[0] == 'H' ||
                              inside[0] == 'M' || inside[0] == 'S'))
        return true;
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (std::strchr("dmyhsDMYHS", c) != nullptr && c != '\0') {
      return true;
    } else if (c == ';') {
      return false;  // the first section decides
    }
  }
  return false;
}

}  // namespace

void TStyles::Load(std::unique_ptr<pugi::xml_document> dom) {
  if (!dom) {
    dom = std::make_unique<pugi::xml_document>();
    dom->load_string(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
        "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
        "patternType=\"gray125\"/></fill></fills>"
        "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
        "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
        "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
        "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
        "</styleSheet>",
        kParseFlags);
  }
  dom_ = std::move(dom);
  numFmtOfXf_.clear();
  codes_.clear();
  pugi::xml_node root = dom_->document_element();
  for (pugi::xml_node f : Children(Child(root, "numFmts"), "numFmt"))
    codes_[f.attribute("numFmtId").as_int()] = f.attribute("formatCode").value();
  for (pugi::xml_node xf : Children(Child(root, "cellXfs"), "xf")) numFmtOfXf_.push_back(xf.attribute("numFmtId").as_int());
}

std::string TStyles::NumberFormat(int xf) const {
  if (xf < 0 || xf >= Count()) return "General";
  const int id = numFmtOfXf_[static_cast<std::size_t>(xf)];
  if (auto it = codes_.find(id); it != codes_.end()) return it->second;
  if (auto it = BuiltInFormats().find(id); it != BuiltInFormats().end()) return it->second;
  return "General";
}

bool TStyles::IsDateFormat(int xf) const {
  if (xf < 0 || xf >= Count()) return false;
  const int id = numFmtOfXf_[static_cast<std::size_t>(xf)];
  if (codes_.find(id) == codes_.end())
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58) ||
           (id >= 71 && id <= 81);
  return IsDateCode(codes_.at(id));
}

int TStyles::WithNumberFormat(int xf, const std::string& code) {
  if (xf < 0 || xf >= Count()) xf = 0;
  const auto key = std::make_pair(xf, code);
  if (auto it = derived_.find(key); it != derived_.end()) return it->second;
  pugi::xml_node root = dom_->document_element();
  int id = -1;
  for (const auto& [n, c] : codes_)
    if (c == code) id = n;
  if (id < 0) {
    id = 164;
    for (const auto& entry : codes_) id = std::max(id, entry.first + 1);
    pugi::xml_node numFmts = Child(root, "numFmts");
    if (!numFmts) numFmts = root.prepend_child(Named(root, "numFmts").c_str());
    pugi::xml_node f = numFmts.append_child(Named(numFmts, "numFmt").c_str());
    f.append_attribute("numFmtId") = id;
    f.append_attribute("formatCode") = code.c_str();
    codes_[id] = code;
    const auto count = Children(numFmts, "numFmt").size();
    (numFmts.attribute("count") ? numFmts.attribute("count") : numFmts.append_attribute("count")) =
        static_cast<unsigned>(count);
  }
  pugi::xml_node cellXfs = Child(root, "cellXfs");
  if (!cellXfs || Count() == 0) return xf;
  pugi::xml_node copy = cellXfs.append_copy(Children(cellXfs, "xf")[static_cast<std::size_t>(xf)]);
  (copy.attribute("numFmtId") ? copy.attribute("numFmtId") : copy.append_attribute("numFmtId")) = id;
  (copy.attribute("applyNumberFormat") ? copy.attribute("applyNumberFormat") : copy.append_attribute("applyNumberFormat")) = 1;
  numFmtOfXf_.push_back(id);
  (cellXfs.attribute("count") ? cellXfs.attribute("count") : cellXfs.append_attribute("count")) =
      static_cast<unsigned>(numFmtOfXf_.size());
  modified_ = true;
  const int result = Count() - 1;
  derived_[key] = result;
  return result;
}

std::string TStyles::Xml() const { return dom_ ? ToXml(*dom_) : std::string(); }

// --- shared strings ----------------------------------------------------------------------------

int TStringTable::Add(std::string_view text) {
  ++references_;
  std::string key;
  key.reserve(text.size() + 1);
  key += 't';
  key += text;
  auto [it, added] = index_.try_emplace(std::move(key), static_cast<int>(count_));
  if (!added) return it->second;
  ++count_;
  const bool keepSpaces = !text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) ||
                                            std::isspace(static_cast<unsigned char>(text.back())));
  xml_ += keepSpaces ? "<si><t xml:space=\"preserve\">" : "<si><t>";
  AppendEscaped(xml_, text);
  xml_ += "</t></si>";
  return it->second;
}

int TStringTable::AddRich(std::string_view innerXml) {
  ++references_;
  std::string key;
  key += 'r';
  key += innerXml;
  auto [it, added] = index_.try_emplace(std::move(key), static_cast<int>(count_));
  if (!added) return it->second;
  ++count_;
  xml_ += "<si>";
  xml_ += innerXml;
  xml_ += "</si>";
  return it->second;
}

// --- the workbook --------------------------------------------------------------------------------

TWorkbook::TWorkbook() = default;
TWorkbook::~TWorkbook() = default;
TWorkbook::TWorkbook(TWorkbook&&) noexcept = default;
TWorkbook& TWorkbook::operator=(TWorkbook&&) noexcept = default;

const TSheet* TWorkbook::FindSheet(std::string_view name) const {
  for (const TSheet& s : sheets_)
    if (s.Name == name) return &s;
  return nullptr;
}

TWorkbook TWorkbook::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Halt(u"Не удалось открыть файл «" + Wide(path) + u"»");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Read(bytes, Wide(path));
}

TWorkbook TWorkbook::Read(std::string_view bytes, const String& file) {
  TWorkbook book;
  TReadContext context{file};
  std::vector<TPart> parts = ReadPackage(bytes, file);
  std::map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < parts.size(); ++i) byName[parts[i].Name] = i;
  auto find = [&](const std::string& name) -> TPart* {
    auto it = byName.find(name);
    return it == byName.end() ? nullptr : &parts[it->second];
  };
  auto relationships = [&](const std::string& part) {
    std::vector<std::tuple<std::string, std::string, std::string>> out;  // id, type, target
    if (TPart* rels = find(RelsOf(part))) {
      auto doc = ParseXml(rels->Bytes, rels->Name, context);
      for (pugi::xml_node r : Children(doc->document_element(), "Relationship"))
        if (std::string_view(r.attribute("TargetMode").value()) != "External")
          out.emplace_back(r.attribute("Id").value(), r.attribute("Type").value(),
                           ResolveTarget(FolderOf(part), r.attribute("Target").value()));
    }
    return out;
  };
  TPart* types = find("[Content_Types].xml");
  if (types == nullptr) Halt(kNotAWorkbook);
  book.contentTypes_ = ParseXml(types->Bytes, types->Name, context);
  std::string workbookPart;
  for (const auto& [id, type, target] : relationships(""))
    if (EndsWith(type, "/officeDocument")) workbookPart = target;
  TPart* workbook = workbookPart.empty() ? nullptr : find(workbookPart);
  if (workbook == nullptr) Halt(kNotAWorkbook);
  book.workbookPart_ = workbookPart;
  book.workbookDom_ = ParseXml(workbook->Bytes, workbookPart, context);
  book.workbookRelsPart_ = RelsOf(workbookPart);
  if (TPart* rels = find(book.workbookRelsPart_)) book.workbookRels_ = ParseXml(rels->Bytes, rels->Name, context);
  std::map<std::string, std::string> worksheets;
  std::string calcChain;
  for (const auto& [id, type, target] : relationships(workbookPart)) {
    if (EndsWith(type, "/worksheet")) worksheets[id] = target;
    else if (EndsWith(type, "/styles")) book.stylesPart_ = target;
    else if (EndsWith(type, "/sharedStrings")) book.stringsPart_ = target;
    else if (EndsWith(type, "/calcChain")) calcChain = target;
  }
  TSharedItems strings;
  if (TPart* sst = book.stringsPart_.empty() ? nullptr : find(book.stringsPart_)) {
    auto doc = ParseXml(sst->Bytes, sst->Name, context);
    for (pugi::xml_node si : Children(doc->document_element(), "si")) {
      auto item = std::make_shared<TSharedItem>();
      bool rich = false;
      item->Text = ItemText(si, rich);
      if (rich) item->RichXml = InnerXml(si);
      context.Take(item->Text.size() + item->RichXml.size());
      strings.push_back(std::move(item));
    }
  }
  TPart* styles = book.stylesPart_.empty() ? nullptr : find(book.stylesPart_);
  book.styles_.Load(styles != nullptr ? ParseXml(styles->Bytes, styles->Name, context) : nullptr);
  for (pugi::xml_node s : Children(Child(book.workbookDom_->document_element(), "sheets"), "sheet")) {
    auto it = worksheets.find(Attribute(s, "id").value());
    if (it == worksheets.end()) continue;  // a chart sheet or a dialog: kept as it is
    TPart* part = find(it->second);
    // A part in two roles would be written twice.
    if (part == nullptr || part->Name == workbookPart || part->Name == book.stylesPart_ ||
        part->Name == book.stringsPart_ || part->Name == book.workbookRelsPart_ || part->Name == "[Content_Types].xml" ||
        std::any_of(book.sheets_.begin(), book.sheets_.end(), [&](const TSheet& s) { return s.Part == part->Name; }))
      Halt(kNotAWorkbook);
    TSheet sheet;
    sheet.Name = s.attribute("name").value();
    sheet.Part = part->Name;
    ReadSheet(sheet, part->Bytes, strings, context);
    book.sheets_.push_back(std::move(sheet));
  }
  if (book.sheets_.empty()) Halt(u"В книге Excel нет листов");
  for (TPart& part : parts) {
    const std::string& n = part.Name;
    if (n == "[Content_Types].xml" || n == workbookPart || n == book.workbookRelsPart_ || n == book.stylesPart_ ||
        n == book.stringsPart_ || n == calcChain)
      continue;
    if (std::any_of(book.sheets_.begin(), book.sheets_.end(), [&](const TSheet& s) { return s.Part == n; })) continue;
    book.parts_.push_back(std::move(part));
  }
  // The calculation chain lists formula cells by place; rows move, so it goes, and its references too.
  if (!calcChain.empty()) {
    const std::string partName = "/" + calcChain;
    for (pugi::xml_node o : Children(book.contentTypes_->document_element(), "Override"))
      if (partName == o.attribute("PartName").value()) book.contentTypes_->document_element().remove_child(o);
    if (book.workbookRels_)
      for (pugi::xml_node r : Children(book.workbookRels_->document_element(), "Relationship"))
        if (EndsWith(r.attribute("Type").value(), "/calcChain")) book.workbookRels_->document_element().remove_child(r);
  }
  return book;
}

std::string TWorkbook::CoreProperty(std::string_view element) const {
  for (const TPart& part : parts_) {
    if (part.Name != "docProps/core.xml") continue;
    pugi::xml_document doc;
    if (!doc.load_buffer(part.Bytes.data(), part.Bytes.size(), kParseFlags)) return {};
    for (pugi::xml_node c = doc.document_element().first_child(); c; c = c.next_sibling())
      if (element == c.name()) return c.text().get();
  }
  return {};
}

std::vector<std::pair<std::string, std::string>> TWorkbook::DefinedNames() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (pugi::xml_node n : Children(Child(workbookDom_->document_element(), "definedNames"), "definedName"))
    out.emplace_back(n.attribute("name").value(), n.text().get());
  return out;
}

void TWorkbook::RewriteDefinedNames(const std::function<std::string(std::string_view)>& rewrite) {
  for (pugi::xml_node n : Children(Child(workbookDom_->document_element(), "definedNames"), "definedName"))
    n.text().set(rewrite(n.text().get()).c_str());
}

std::vector<TPart> TWorkbook::BuildParts() {
  std::vector<TPart> out;
  for (TSheet& sheet : sheets_) {
    std::string rows;
    int maxColumn = -1, minColumn = kMaxColumns, lastRow = 0, firstRow = 0;
    if (!sheet.RowsXml) {
      for (const TRow& row : sheet.Rows) {
        rows += "<row r=\"";
        AppendInt(rows, row.Index);
        rows += '"';
        rows += row.Attributes;
        if (row.Cells.empty()) {
          rows += "/>";
        } else {
          rows += '>';
          for (const TCell& cell : row.Cells) AppendCellXml(rows, row.Index, cell, out_);
          rows += "</row>";
          minColumn = std::min(minColumn, row.Cells.front().Column);
          maxColumn = std::max(maxColumn, row.Cells.back().Column);
          if (firstRow == 0) firstRow = row.Index;
          lastRow = row.Index;
        }
      }
    }
    pugi::xml_node root = sheet.Dom->document_element();
    if (pugi::xml_node dimension = Child(root, "dimension")) {
      std::string ref = sheet.RowsXml ? sheet.Dimension : std::string();
      if (ref.empty())
        ref = maxColumn < 0 ? "A1" : CellName(minColumn, firstRow) + ":" + CellName(maxColumn, lastRow);
      (dimension.attribute("ref") ? dimension.attribute("ref") : dimension.append_attribute("ref")) = ref.c_str();
    }
    pugi::xml_node merges = Child(root, "mergeCells");
    if (merges) {
      merges.remove_children();
      for (const std::string& m : sheet.Merges) merges.append_child(Named(merges, "mergeCell").c_str()).append_attribute("ref") = m.c_str();
      (merges.attribute("count") ? merges.attribute("count") : merges.append_attribute("count")) =
          static_cast<unsigned>(sheet.Merges.size());
      if (sheet.Merges.empty()) root.remove_child(merges);
    }
    pugi::xml_node data = Child(root, "sheetData");
    data.remove_children();
    // The rows are written without a prefix: make the main namespace theirs.
    if (const std::string_view name = data.name(); name.find(':') != std::string_view::npos && !data.attribute("xmlns")) {
      const std::string prefix(name.substr(0, name.find(':')));
      data.append_attribute("xmlns") = root.attribute(("xmlns:" + prefix).c_str()).value();
    }
    data.append_child(pugi::node_comment).set_value("vesk-rows");
    std::string xml = ToXml(*sheet.Dom);
    data.remove_children();
    const std::size_t at = xml.find(kRowsMarker);
    TPart part;
    part.Name = sheet.Part;
    part.Bytes.reserve(xml.size() + (sheet.RowsXml ? sheet.RowsXml->size() : rows.size()));
    part.Bytes.append(xml, 0, at);
    part.Bytes += sheet.RowsXml ? *sheet.RowsXml : rows;
    part.Bytes.append(xml, at + std::strlen(kRowsMarker), std::string::npos);
    out.push_back(std::move(part));
  }
  pugi::xml_node types = contentTypes_->document_element();
  auto declare = [&](const std::string& part, const char* type) {
    const std::string name = "/" + part;
    for (pugi::xml_node o : Children(types, "Override"))
      if (name == o.attribute("PartName").value()) return;
    pugi::xml_node o = types.append_child("Override");
    o.append_attribute("PartName") = name.c_str();
    o.append_attribute("ContentType") = type;
  };
  auto relate = [&](const char* type, const std::string& part) {
    if (!workbookRels_) {
      workbookRels_ = std::make_unique<pugi::xml_document>();
      workbookRels_->load_string(
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>",
          kParseFlags);
    }
    pugi::xml_node root = workbookRels_->document_element();
    const std::vector<pugi::xml_node> existing = Children(root, "Relationship");
    int n = 1;
    std::string id;
    do id = "rIdV" + std::to_string(n++);
    while (std::any_of(existing.begin(), existing.end(), [&](pugi::xml_node r) { return id == r.attribute("Id").value(); }));
    pugi::xml_node r = root.append_child("Relationship");
    r.append_attribute("Id") = id.c_str();
    r.append_attribute("Type") = type;
    const std::string folder = FolderOf(workbookPart_);
    r.append_attribute("Target") = (part.starts_with(folder) ? part.substr(folder.size()) : "/" + part).c_str();
  };
  if (out_.Count() > 0 || !stringsPart_.empty()) {
    if (stringsPart_.empty()) {
      stringsPart_ = FolderOf(workbookPart_) + "sharedStrings.xml";
      relate("http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings", stringsPart_);
      declare(stringsPart_, "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
    }
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"";
    AppendInt(xml, static_cast<long long>(out_.References()));
    xml += "\" uniqueCount=\"";
    AppendInt(xml, static_cast<long long>(out_.Count()));
    xml += "\">";
    xml += out_.Xml();
    xml += "</sst>";
    out.push_back({stringsPart_, std::move(xml)});
  }
  if (!stylesPart_.empty() || styles_.Modified()) {
    if (stylesPart_.empty()) {
      stylesPart_ = FolderOf(workbookPart_) + "styles.xml";
      relate("http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles", stylesPart_);
      declare(stylesPart_, "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
    }
    out.push_back({stylesPart_, styles_.Xml()});
  }
  // Totals over moved rows are computed again when the book is opened.
  pugi::xml_node wb = workbookDom_->document_element();
  pugi::xml_node calc = Child(wb, "calcPr");
  if (!calc) {
    pugi::xml_node after;
    for (const char* name : {"sheets", "functionGroups", "externalReferences", "definedNames"})
      if (pugi::xml_node n = Child(wb, name)) after = n;
    calc = after ? wb.insert_child_after(Named(wb, "calcPr").c_str(), after) : wb.append_child(Named(wb, "calcPr").c_str());
  }
  (calc.attribute("fullCalcOnLoad") ? calc.attribute("fullCalcOnLoad") : calc.append_attribute("fullCalcOnLoad")) = 1;
  out.push_back({workbookPart_, ToXml(*workbookDom_)});
  if (workbookRels_) out.push_back({workbookRelsPart_, ToXml(*workbookRels_)});
  out.insert(out.begin(), TPart{"[Content_Types].xml", ToXml(*contentTypes_)});
  return out;
}

std::string TWorkbook::SaveToBytes(int level) {
  std::vector<TPart> built = BuildParts();
  built.insert(built.end(), parts_.begin(), parts_.end());
  return PackageBytes(built, level);
}

void TWorkbook::SaveToFile(const std::string& path, int level) {
  std::vector<TPart> built = BuildParts();
  built.insert(built.end(), parts_.begin(), parts_.end());
  WritePackage(path, built, level);
}

// --- the default workbook ----------------------------------------------------------------------

std::string DefaultWorkbook() {
  const char* ns = "http://schemas.openxmlformats.org/";
  auto xml = [](std::string body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n" + body; };
  std::vector<TPart> parts;
  std::string types = std::string("<Types xmlns=\"") + ns + "package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>";
  std::string sheets, rels;
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    sheets += "<sheet name=\"Лист" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + ns +
            "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    parts.push_back({"xl/worksheets/sheet" + n + ".xml",
                     xml(std::string("<worksheet xmlns=\"") + ns + "spreadsheetml/2006/main\"><dimension ref=\"A1\"/>" +
                         (i == 1 ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                                 : "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>") +
                         "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData/>"
                         "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
                         "</worksheet>")});
  }
  rels += std::string("<Relationship Id=\"rId4\" Type=\"") + ns +
          "officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";
  types += "</Types>";
  parts.insert(parts.begin(), {
      {"[Content_Types].xml", xml(types)},
      {"_rels/.rels",
       xml(std::string("<Relationships xmlns=\"") + ns + "package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" + ns + "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" + ns + "package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
           "<Relationship Id=\"rId3\" Type=\"" + ns + "officeDocument/2006/relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
           "</Relationships>")},
      {"docProps/core.xml",
       xml(std::string("<cp:coreProperties xmlns:cp=\"") + ns + "package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dc:title>ReportTemplate</dc:title><dc:creator>Tessora</dc:creator></cp:coreProperties>")},
      {"docProps/app.xml",
       xml(std::string("<Properties xmlns=\"") + ns + "officeDocument/2006/extended-properties\">"
           "<Application>Microsoft Excel</Application></Properties>")},
      {"xl/workbook.xml",
       xml(std::string("<workbook xmlns=\"") + ns + "spreadsheetml/2006/main\" xmlns:r=\"" + ns +
           "officeDocument/2006/relationships\"><bookViews><workbookView/></bookViews><sheets>" + sheets +
           "</sheets></workbook>")},
      {"xl/_rels/workbook.xml.rels",
       xml(std::string("<Relationships xmlns=\"") + ns + "package/2006/relationships\">" + rels + "</Relationships>")},
  });
  TStyles styles;
  styles.Load(nullptr);
  parts.push_back({"xl/styles.xml", styles.Xml()});
  return PackageBytes(parts);
}

}  // namespace xlsx
