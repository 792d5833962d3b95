#include "server/db/ReportDocuments.h"

#include "server/db/AuthorizerReportSql.h"
#include "server/db/QueryError.h"
#include "server/db/Reports.h"
#include "server/db/Rights.h"
#include "server/db/Schema.h"
#include "server/db/Users.h"

#include "Platform/Db/Fields.h"
#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/Fp3.h"
#include "Platform/Report/ReportTemplate.h"
#include "Platform/Report/XlsConvert.h"
#include "Platform/Report/XlsxFill.h"
#include "Platform/Report/XlsxWorkbook.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/DataModule.h"
#include "ReportFile/ReportFunctionSet.h"
#include "ReportFile/TemplateFile.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemData.h"

#include <cctype>
#include <map>
#include <utility>
#include <variant>

namespace serverdb {

// Named, not anonymous: the unity build puts this file beside others with helpers of these names.
namespace documents {

struct TemplateQuery {
  String name;
  bool script = false;
  double sqlId = 0, masterId = 0;
  String link, masterLink;
  std::string sql;
};

struct TemplateSource {
  String name;
  std::vector<TemplateQuery> queries;
  RawByteString workbook, print, text;
  bool fromFile = false;
};

// The body a format fills.
enum class Body { None, Workbook, Print, Text };

Body BodyOfFormat(int format) {
  switch (format) {
    case 0: case 1: case 3: return Body::Workbook;
    case 2: case 5: return Body::Print;
    case 4: return Body::Text;
    default: return Body::None;
  }
}

// A stored body is of its template's type (the designer keeps one body per template).
Body BodyOfType(int type) {
  switch (type) {
    case 1: case 3: return Body::Workbook;
    case 2: case 5: return Body::Print;
    case 4: case 6: case 7: case 8: case 9: case 10: case 11: return Body::Text;
    default: return Body::None;
  }
}

TemplateSource LoadTemplate(Database& db, std::int64_t templateId) {
  Statement st(db,
               "SELECT TEMPLATE_NAME, TEMPLATE_VERSION, TEMPLATE_TYPE_ID, TEMPLATE_BODY, TEMPLATE FROM LM_TEMPLATES "
               "WHERE LM_TEMPLATE_ID = ?");
  st.Bind(1, templateId);
  if (!st.Step()) throw DbError(kErrUnknownKey, "Шаблон отчета " + std::to_string(templateId) + " не найден");
  TemplateSource source;
  source.name = rtl::Utf8ToString(st.Text(0));
  if (st.Text(1) == "1") {
    // A version-1 template keeps its queries and bodies in its file.
    source.fromFile = true;
    reports::TemplateFileContent file;
    try {
      file = reports::ReadTemplateFile(st.Blob(4));
    } catch (const Exception& e) {
      throw DbError(kErrBadRequest, "Файл шаблона отчета не прочитан: " + rtl::StringToUtf8(e.Message()));
    }
    for (const reports::TemplateFileQuery& q : file.Queries)
      source.queries.push_back({q.Name, q.Type == 1, q.SqlId, q.MasterId, q.LinkField, q.MasterLinkField, q.Sql});
    source.workbook = file.XLSBody;
    source.print = file.FRBody;
    source.text = file.PlaintextBody;
    return source;
  }
  const int type = st.IsNull(2) ? 0 : static_cast<int>(st.Int64(2));
  const RawByteString body = st.IsNull(3) ? RawByteString() : st.Blob(3);
  switch (BodyOfType(type)) {
    case Body::Workbook: source.workbook = body; break;
    case Body::Print: source.print = body; break;
    case Body::Text: source.text = body; break;
    case Body::None:
      // A template whose type is not known yet (the client asks the user for the format of the
      // run): its one body serves the format asked for.
      source.workbook = source.print = source.text = body;
      break;
  }
  Statement q(db,
              "SELECT SQL_NAME, SQL_TYPE_ID, SQL_ID, MASTER_SQL_ID, LINK_FIELD_NAME, MASTER_LINK_FIELD_NAME, BODY "
              "FROM LM_TEMPLATE_SQLS WHERE LM_TEMPLATE_ID = ? ORDER BY SQL_ORDER, SQL_ID");
  q.Bind(1, templateId);
  while (q.Step()) {
    TemplateQuery query;
    query.name = rtl::Utf8ToString(q.Text(0));
    query.script = !q.IsNull(1) && q.Int64(1) == 2;
    query.sqlId = q.IsNull(2) ? 0 : q.Double(2);
    query.masterId = q.IsNull(3) ? 0 : q.Double(3);
    query.link = rtl::Utf8ToString(q.Text(4));
    query.masterLink = rtl::Utf8ToString(q.Text(5));
    query.sql = q.IsNull(6) ? std::string() : q.Blob(6);
    source.queries.push_back(std::move(query));
  }
  return source;
}

// The spelling a text gives a parameter name: report texts name parameters without regard to case,
// SQLite binds them by exact name.
std::string SpellingIn(const std::string& sql, const std::string& name) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); };
  for (std::size_t at = sql.find(':'); at != std::string::npos; at = sql.find(':', at + 1)) {
    const std::size_t end = at + 1 + name.size();
    if (end > sql.size() || (end < sql.size() && word(sql[end]))) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(sql[at + 1 + i])) == std::toupper(static_cast<unsigned char>(name[i]));
    if (same) return sql.substr(at + 1, name.size());
  }
  return name;
}

int TypeOf(TPacker& p, const String& prefix) {
  return p.Exists(prefix + u"Type") ? p.GetInteger(prefix + u"Type") : -1;
}

// A value of the run as the templates print it.
String ValueText(TPacker& p, const String& key, int type) {
  if (!p.Exists(key) || p.IsEmpty(key)) return String();
  switch (p.GetType(key)) {
    case utils::kPackerDateTime: {
      const double value = p.GetDouble(key);
      if (!(value > 1e-9)) return String();
      return FormatDateTime(type == 3 || type == 5 ? u"dd.mm.yyyy hh:nn:ss" : u"dd.mm.yyyy", value);
    }
    case utils::kPackerInteger: return IntToStr(p.GetInteger(key));
    case utils::kPackerDouble: return FloatToStr(p.GetDouble(key));
    default: return p.GetString(key);
  }
}

TdxMemData* NewTable(TComponent* owner, const String& name) {
  auto* table = new TdxMemData(owner);
  try {
    table->SetName(name);
  } catch (const Exception&) {
    delete table;
    throw DbError(kErrBadRequest, "Имя набора данных «" + rtl::StringToUtf8(name) +
                                      "» не годится: запрос шаблона назван не одним словом или повторяется");
  }
  return table;
}

// Amounts show as the client shows money, in every format of the run: in groups, two decimals.
constexpr std::u16string_view kMoneyFormat = u",0.00";

void ShowAmountsAsMoney(TDataSet& table) {
  for (int i = 0; i < table.FieldCount(); ++i)
    if (auto* amount = dynamic_cast<TBCDField*>(table.Fields()->Fields(i))) amount->SetDisplayFormat(String(kMoneyFormat));
}

void Wrap(TComponent* owner, const String& name, TDataSet* table) {
  auto* wrapper = new TfrxDBDataset(owner);
  wrapper->SetName(name);
  wrapper->SetDataSet(table);
}

// The run's data sets, owned by one module that the workbook filler and the print engine search.
class RunData {
 public:
  RunData(Database& db, std::int64_t userId, const String& userName, TPacker& packet, const TemplateSource& source) {
    MakeParams(userName, packet);
    for (const TemplateQuery& q : source.queries) {
      if (q.script) continue;  // the double runs no scripts
      ReportSqlRequest request;
      request.userId = userId;
      request.sql = q.sql;
      request.parameters = ReportParameterBindings(packet, q.sql);
      request.fromTemplateFile = source.fromFile;
      AnsiString rows = RunReportSql(db, request);
      TdxMemData* table = NewTable(&module, u"mdDATA" + q.name);
      GetDataSetFromPacketText(&rows, table, 0, false);
      if (!table->Active()) table->Open();
      ShowAmountsAsMoney(*table);
      table->First();
      Wrap(&module, u"dsDATA" + q.name, table);
      tables.push_back({q, table});
    }
  }

  // The first query's rows, which the formats without a body of their own lay out.
  TdxMemData* First() const { return tables.empty() ? nullptr : tables.front().second; }
  String FirstName() const { return tables.empty() ? String() : tables.front().first.name; }

  // The value of a name: a parameter, else a field of the first query's first row.
  bool Lookup(const String& name, String& value) const {
    for (const auto& [n, v] : params)
      if (SameText(n, name)) {
        value = v;
        return true;
      }
    if (TdxMemData* first = First())
      if (TField* f = first->FindField(name)) {
        first->First();
        value = first->IsEmpty() ? String() : f->DisplayText();
        return true;
      }
    return false;
  }

  // Detail bands without links of their own select the master row's rows by the query's link fields.
  void LinkDetails(frx::TReportTemplate& report) const {
    for (frx::TReportPage& page : report.Pages)
      for (frx::TReportBand& band : page.Bands) {
        if (band.Kind != frx::TBandKind::DetailData || !band.Links.empty()) continue;
        for (const auto& [q, table] : tables)
          if (SameText(band.DataSet, u"dsDATA" + q.name) && q.masterId > 0 && !q.link.empty()) {
            const String masterField = q.masterLink.empty() ? q.link : q.masterLink;
            const TdxMemData* master = Table(q.masterId);
            // A master that does not select the field leaves the detail's rows as its query gave them.
            if (master != nullptr && master->FindField(masterField) != nullptr && table->FindField(q.link) != nullptr)
              band.Links.emplace_back(q.link, masterField);
          }
      }
  }

  TdxMemData* Table(double sqlId) const {
    for (const auto& [q, table] : tables)
      if (q.sqlId == sqlId) return table;
    return nullptr;
  }

  TDataModule module{nullptr};
  std::vector<std::pair<TemplateQuery, TdxMemData*>> tables;
  std::vector<std::pair<String, String>> params;

 private:
  void MakeParams(const String& userName, TPacker& p) {
    for (int k = 0; k < 1000; ++k) {
      const String prefix = u"Parameter" + IntToStr(k);
      if (!p.Exists(prefix)) break;
      const String name = p.GetString(prefix);
      const int type = TypeOf(p, prefix);
      if (type == 4 || type == 5) {
        Add(name + u"_BEG", ValueText(p, prefix + u"Beg", type));
        Add(name + u"_END", ValueText(p, prefix + u"End", type));
      } else {
        Add(name, ValueText(p, prefix + u"Beg", type));
      }
    }
    Add(u"UserName", userName);
    TdxMemData* table = NewTable(&module, u"mdPARAMS");
    for (const auto& [name, value] : params) {
      TField* field = db::CreateField(ftString, table);
      field->SetFieldName(name);
      field->SetSize(std::max<int>(20, static_cast<int>(value.size())));
      field->SetDataSet(table);
    }
    table->Open();
    table->Append();
    for (const auto& [name, value] : params) table->FieldByName(name)->SetAsString(value);
    table->Post();
    Wrap(&module, u"dsPARAMS", table);
  }
  void Add(const String& name, const String& value) {
    if (!IsValidIdent(name)) return;  // not a name a template can print
    for (const auto& [n, v] : params)
      if (SameText(n, name)) return;
    params.emplace_back(name, value);
  }
};

std::vector<TField*> Columns(TDataSet* table) {
  std::vector<TField*> columns;
  auto* mem = dynamic_cast<TdxMemData*>(table);
  for (int i = 0; i < table->FieldCount(); ++i) {
    TField* f = table->Fields()->Fields(i);
    if (mem == nullptr || f != mem->RecIdField()) columns.push_back(f);
  }
  return columns;
}

TdxMemData* RequireRows(const RunData& data) {
  if (data.First() == nullptr) throw DbError(kErrBadRequest, "В шаблоне отчета нет запроса, строки которого выводятся");
  return data.First();
}

std::string Utf8(const String& text) { return rtl::StringToUtf8(text); }

RawByteString FillWorkbook(const RawByteString& body, RunData& data) {
  // An installation's Excel 97-2003 template is filled as .xlsx and answered as one.
  const bool old = xlsx::WorkbookKindOf(body) == xlsx::TWorkbookKind::Xls;
  xlsx::TWorkbook book = xlsx::TWorkbook::Read(
      old ? xlsx::ConvertWorkbook(body, xlsx::TWorkbookKind::Xlsx, u"шаблон Excel отчета") : std::string(body));
  xlsx::FillWorkbook(book, &data.module, xlsx::TFillOptions{});
  return book.SaveToBytes();
}

// The system's functions a print template may call. Those that need no data print as on the
// client; the double looks nothing up for a template, so the others print nothing.
Variant ReportFunction(const String& name, Variant& params) {
  if (name == u"CONVERTAMOUNTTOTEXT")
    return reports::AmountInWords(params[0], params[1].AsInteger(), params[2].AsInteger());
  if (name == u"MONTHTOTEXT") return reports::MonthInWords(params[0].AsDateTime());
  return String();
}

// A template body as stored: .fr3, or the earlier form of this client; a layout built here.
frx::TPreparedDocument Prepare(const std::variant<RawByteString, frx::TReportTemplate>& source, RunData& data,
                               const String& name) {
  auto* report = new TfrxReport(&data.module);
  // Errors of its script name the template as the user knows it.
  report->SetTemplateName(name);
  for (const reports::TReportFunction& f : reports::ReportFunctions()) report->AddFunction(f.Declaration, u"Ядро", f.Description);
  report->OnUserFunction = TfrxUserFunctionEvent(&ReportFunction);
  if (const auto* body = std::get_if<RawByteString>(&source))
    report->LoadFromString(*body);
  else
    report->Template() = std::get<frx::TReportTemplate>(source);
  data.LinkDetails(report->Template());
  report->PrepareReport();
  // The report goes with the run: its pages are taken, not copied.
  return std::exchange(report->PreviewPages()->Document(), frx::TPreparedDocument());
}

std::string TextBody(const RawByteString& body, const RunData& data) {
  std::string out;
  const std::string tag = "<TEMP_VAR ";
  std::size_t at = 0;
  while (true) {
    const std::size_t start = body.find(tag, at);
    const std::size_t end = start == std::string::npos ? std::string::npos : body.find('>', start);
    if (end == std::string::npos) {
      out.append(body, at, std::string::npos);
      break;
    }
    out.append(body, at, start - at);
    const String name = Trim(rtl::Utf8ToString(body.substr(start + tag.size(), end - start - tag.size())));
    String value;
    if (data.Lookup(name, value))
      out += Utf8(value);
    else
      out.append(body, start, end + 1 - start);  // left for the author to see
    at = end + 1;
  }
  return out;
}

std::string RowsAsText(TDataSet* table) {
  std::string out;
  const std::vector<TField*> columns = Columns(table);
  for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? "\t" : "") + Utf8(columns[i]->FieldName());
  out += "\r\n";
  for (table->First(); !table->Eof(); table->Next()) {
    for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? "\t" : "") + Utf8(columns[i]->DisplayText());
    out += "\r\n";
  }
  return out;
}

std::string Html(const String& text) {
  std::string out;
  for (char c : Utf8(text)) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RowsAsHtml(const String& title, TDataSet* table) {
  std::string out = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Html(title) +
                    "</title></head>\n<body><h1>" + Html(title) + "</h1>\n<table border=\"1\">\n<tr>";
  const std::vector<TField*> columns = Columns(table);
  for (TField* f : columns) out += "<th>" + Html(f->FieldName()) + "</th>";
  out += "</tr>\n";
  for (table->First(); !table->Eof(); table->Next()) {
    out += "<tr>";
    for (TField* f : columns) out += "<td>" + Html(f->DisplayText()) + "</td>";
    out += "</tr>\n";
  }
  return out + "</table>\n</body></html>\n";
}

std::string Rtf(const String& text) {
  std::string out;
  for (char16_t c : text) {
    if (c == u'\\' || c == u'{' || c == u'}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?";
    }
  }
  return out;
}

std::string RowsAsRtf(const String& title, TDataSet* table) {
  const std::vector<TField*> columns = Columns(table);
  const int width = columns.empty() ? 9000 : 9000 / static_cast<int>(columns.size());
  std::string row;
  for (std::size_t i = 1; i <= columns.size(); ++i) row += "\\cellx" + std::to_string(width * static_cast<int>(i));
  std::string out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20\n{\\b\\fs28 " + Rtf(title) + "}\\par\n";
  auto line = [&](const std::vector<String>& cells, bool bold) {
    out += "\\trowd" + row;
    for (const String& c : cells) out += "\\pard\\intbl" + std::string(bold ? "\\b " : " ") + Rtf(c) + (bold ? "\\b0" : "") + "\\cell";
    out += "\\row\n";
  };
  std::vector<String> cells;
  for (TField* f : columns) cells.push_back(f->FieldName());
  line(cells, true);
  for (table->First(); !table->Eof(); table->Next()) {
    cells.clear();
    for (TField* f : columns) cells.push_back(f->DisplayText());
    line(cells, false);
  }
  return out + "}\n";
}

// A table layout of a data set's columns: a title, a header row and one band per record.
frx::TReportTemplate TableLayout(const String& title, const String& dataSet, TDataSet* table) {
  const std::vector<TField*> columns = Columns(table);
  frx::TReportPage page;
  page.Width = 296.97;
  page.Height = 209.97;
  page.Landscape = true;
  const double usable = page.Width - page.LeftMargin - page.RightMargin;
  const double width = columns.empty() ? usable : usable / static_cast<double>(columns.size());
  frx::TReportBand head;
  head.Kind = frx::TBandKind::ReportTitle;
  head.Name = u"Title";
  head.Height = 10;
  frx::TReportObject caption;
  caption.Name = u"Caption";
  caption.Width = usable;
  caption.Height = 8;
  caption.Text = title;
  caption.Font.Size = 14;
  caption.Font.Bold = true;
  head.Objects.push_back(caption);
  frx::TReportBand header;
  header.Kind = frx::TBandKind::ColumnHeader;
  header.Name = u"Header";
  header.Height = 6;
  frx::TReportBand rows;
  rows.Kind = frx::TBandKind::MasterData;
  rows.Name = u"Rows";
  rows.Height = 5;
  rows.DataSet = dataSet;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    frx::TReportObject cell;
    cell.Left = width * static_cast<double>(i);
    cell.Width = width;
    cell.Frame = true;
    cell.Font.Size = 8;
    cell.Name = u"H" + IntToStr(static_cast<int>(i));
    cell.Height = 6;
    cell.Text = columns[i]->FieldName();
    cell.Font.Bold = true;
    header.Objects.push_back(cell);
    cell.Name = u"V" + IntToStr(static_cast<int>(i));
    cell.Height = 5;
    // Quoted: a column's caption may hold spaces. A number prints in its field's format.
    const String field = dataSet + u".\"" + columns[i]->FieldName() + u"\"";
    const auto* number = dynamic_cast<const TNumericField*>(columns[i]);
    if (number != nullptr && !number->DisplayFormat().empty())
      cell.Text = u"{IIF(VarIsNull(" + field + u"), '', FormatFloat('" + number->DisplayFormat() + u"', " + field + u"))}";
    else
      cell.Text = u"{" + field + u"}";
    if (number != nullptr) cell.HAlign = frx::THAlign::Right;
    cell.Font.Bold = false;
    rows.Objects.push_back(cell);
  }
  page.Bands = {head, header, rows};
  frx::TReportTemplate layout;
  layout.Pages.push_back(page);
  return layout;
}

const RawByteString& RequireBody(const RawByteString& body, const char* what) {
  if (body.empty()) throw DbError(kErrBadRequest, std::string("У шаблона отчета нет ") + what);
  return body;
}

RawByteString Document(const TemplateSource& source, RunData& data, int format, const String& userName) {
  switch (BodyOfFormat(format)) {
    case Body::Workbook: return FillWorkbook(RequireBody(source.workbook, "шаблона Excel"), data);
    case Body::Print: {
      const frx::TPreparedDocument pages = Prepare(RequireBody(source.print, "шаблона печатной формы"), data, source.name);
      if (format == 5) return frx::WriteFp3(pages);
      return frx::RenderPdf(pages, {source.name, userName, source.name});
    }
    case Body::Text: return TextBody(RequireBody(source.text, "текстового шаблона"), data) + RowsAsText(RequireRows(data));
    case Body::None: break;
  }
  TdxMemData* rows = RequireRows(data);
  switch (format) {
    case 6: return RowsAsHtml(source.name, rows);
    case 7: return frx::RenderPdf(Prepare(TableLayout(source.name, u"dsDATA" + data.FirstName(), rows), data, source.name),
                                  {source.name, userName, source.name});
    case 8:
    case 11: {
      std::vector<std::pair<String, String>> columns;
      for (TField* f : Columns(rows)) columns.emplace_back(f->FieldName(), f->FieldName());
      RawByteString book = FillWorkbook(TaggedWorkbook(source.name, u"mdDATA" + data.FirstName(), columns), data);
      // XLS is the Excel 97-2003 workbook its name says, not the newer one under its name.
      if (format == 8) book = xlsx::ConvertWorkbook(book, xlsx::TWorkbookKind::Xls, source.name);
      return book;
    }
    case 9: return RowsAsRtf(source.name, rows);
    case 10: return RowsAsText(rows);
    default: break;
  }
  throw DbError(kErrBadRequest, "Неизвестный формат отчета: " + std::to_string(format));
}

}  // namespace documents

std::vector<std::pair<std::string, BindValue>> ReportParameterBindings(TPacker& p, const std::string& sql) {
  // Dates bind as the database writes them.
  auto bindOf = [&p](const String& key) {
    if (!p.Exists(key) || p.IsEmpty(key)) return BindValue::Null();
    switch (p.GetType(key)) {
      case utils::kPackerInteger: return BindValue::Int(p.GetInteger(key));
      case utils::kPackerDouble: return BindValue::Real(p.GetDouble(key));
      case utils::kPackerDateTime: return BindValue::Text(DateTimeToSql(p.GetDouble(key)));
      default: return BindValue::Text(rtl::StringToUtf8(p.GetString(key)));
    }
  };
  std::vector<std::pair<std::string, BindValue>> bindings;
  for (int k = 0; k < 1000; ++k) {
    const String prefix = u"Parameter" + IntToStr(k);
    if (!p.Exists(prefix)) break;
    const std::string name = rtl::StringToUtf8(p.GetString(prefix));
    bindings.emplace_back(documents::SpellingIn(sql, name), bindOf(prefix + u"Beg"));
    const int type = documents::TypeOf(p, prefix);
    if (type == 4 || type == 5) {
      bindings.emplace_back(documents::SpellingIn(sql, name + "_BEG"), bindOf(prefix + u"Beg"));
      bindings.emplace_back(documents::SpellingIn(sql, name + "_END"), bindOf(prefix + u"End"));
    }
  }
  return bindings;
}

RawByteString GenerateReportDocument(Database& db, std::int64_t userId, const String& userName, TPacker& packet) {
  if (!packet.Exists(u"TemplateID") || packet.IsEmpty(u"TemplateID"))
    throw DbError(kErrBadRequest, "missing TemplateID");
  const std::int64_t templateId = WholeNumber(packet.GetDouble(u"TemplateID"), "TemplateID");
  if (!CheckUserRoleRight(db, userId, static_cast<double>(templateId)) && !IsSystemAdministrator(db, userId))
    throw ESecurityRefusal(kNotAllowed, u"Нет прав на доступ к отчету.");
  const String formatText = Trim(packet.GetString(u"ReportExportFormat"));
  const int format = StrToIntDef(formatText.empty() ? u"0" : formatText, -1);
  if (format < 0 || format > 11)
    throw DbError(kErrBadRequest, "Неизвестный формат отчета: " + rtl::StringToUtf8(formatText));
  const documents::TemplateSource source = documents::LoadTemplate(db, templateId);
  try {
    documents::RunData data(db, userId, userName, packet, source);
    return documents::Document(source, data, format, userName);
  } catch (const DbError&) {
    throw;
  } catch (const ESecurityRefusal&) {
    throw;
  } catch (const Exception& e) {
    // The engine's and the workbook's own errors name what in the template is wrong. The database
    // has no part in them: they come as the server's message, not as a database error.
    throw DbError(kErrBadRequest, "Отчет не сформирован: " + rtl::StringToUtf8(e.Message()), DbError::Kind::Unknown);
  }
}

RawByteString TaggedWorkbook(const String& title, const String& dataSet,
                             const std::vector<std::pair<String, String>>& columns) {
  xlsx::TWorkbook book = xlsx::TWorkbook::Read(xlsx::DefaultWorkbook());
  xlsx::TSheet& sheet = book.Sheets().front();
  auto text = [](int column, const String& value) {
    xlsx::TCell cell;
    cell.Column = column;
    cell.Type = xlsx::TCellType::Text;
    cell.Text = rtl::StringToUtf8(value);
    return cell;
  };
  sheet.Rows.clear();
  xlsx::TRow head;
  head.Index = 1;
  head.Cells.push_back(text(0, title));
  xlsx::TRow captions, tags;
  captions.Index = 2;
  tags.Index = 3;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    captions.Cells.push_back(text(static_cast<int>(i), columns[i].second));
    tags.Cells.push_back(text(static_cast<int>(i), u"<#" + dataSet + u"." + columns[i].first + u">"));
  }
  sheet.Rows = {std::move(head), std::move(captions), std::move(tags)};
  return book.SaveToBytes();
}

}  // namespace serverdb
