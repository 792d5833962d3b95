// The system triggers of the demo insurance database. Tables and fields are found by name.
#include "server/db/TriggerCalls.h"

#include "Utils/Data/DataSetPacket.h"
#include "server/db/DataSets.h"
#include "server/db/Directories.h"
#include "server/db/Rights.h"
#include "server/db/Schema.h"
#include "server/db/SearchRequest.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace serverdb {

namespace {

double Number(TriggerCall& c, const char16_t* name) { return NumberParameter(c.request, name).value_or(0); }
// A key or count of the request.
std::int64_t Whole(TriggerCall& c, const char16_t* name) { return WholeNumber(Number(c, name), Utf8(name)); }
std::string Text(TriggerCall& c, const char16_t* name) { return Utf8(Trim(c.request.GetString(name))); }

std::int64_t TableId(TriggerCall& c, const char* name) {
  const TableMeta* t = c.meta.FindTableByName(name);
  if (t == nullptr) throw DbError(kErrUnknownTable, std::string("Нет таблицы ") + name);
  return t->id;
}

// A handler reads a table only for a caller who may view it, and only the rows the caller may.
std::string Reads(TriggerCall& c, const char* table) { return c.ReadableRows(TableId(c, table)); }

// The demo's report template that prints one contract's policy.
constexpr int kContractPolicyTemplate = 6;

[[noreturn]] void RefuseTrigger(const std::string& why) { throw DbError(kCheckCaptionId, why, DbError::Kind::Unknown); }

// A list's button sends the records chosen there (table 1000) and no record of a form.
bool FromList(TriggerCall& c) { return c.request.Exists(u"CallInBrowserBool"); }

// An amount as the user reads it in the forms: digits grouped, two decimals after a comma.
String Money(Currency v) { return FormatCurr(u",0.00", v); }

// The number of one query's single value, 0 when there is none.
// The sum of a column of claims for a case: exactly, where the column holds amounts (ten-thousandths).
Currency ClaimsSum(TriggerCall& c, const std::string& condition, std::int64_t caseId) {
  const bool exact = MoneyColumns(c.db, "CLAIMS").count("CLAIM_AMOUNT") != 0;
  Statement s(c.db, "SELECT sum(CLAIM_AMOUNT) FROM " + Reads(c, "CLAIMS") + " WHERE CASE_ID = ?1" + condition);
  s.Bind(1, caseId);
  if (!s.Step() || s.IsNull(0)) return Currency();
  return exact ? Currency::FromScaled(s.Int64(0)) : FloatToCurr(s.Double(0));
}

double Scalar(TriggerCall& c, const std::string& sql, std::int64_t key) {
  Statement s(c.db, sql);
  s.Bind(1, key);
  return s.Step() && !s.IsNull(0) ? s.Double(0) : 0;
}

void CheckIin(TriggerCall& c) {
  const std::string iin = Text(c, u"IIN");
  if (iin.empty()) return;
  if (iin.size() != 12 || iin.find_first_not_of("0123456789") != std::string::npos)
    RefuseTrigger("ИИН должен состоять из 12 цифр");
}

void ContractOpen(TriggerCall& c) {
  if (!c.request.Exists(u"ACTIVE_BOOL") || c.request.IsEmpty(u"ACTIVE_BOOL") || Number(c, u"ACTIVE_BOOL") != 0) return;
  c.answer.AddInteger(u"CONTRACT_ID.ReadOnly", 1);
  c.answer.AddInteger(u"PREMIUM.Color", 0xC0C0FF);
  c.answer.AddString(u"CONTRACT_ID.Caption", U("Договор " + Text(c, u"CONTRACT_NUMBER") + " (не действует)"));
}

void CalcPremium(TriggerCall& c) {
  const std::int64_t product = Whole(c, u"PRODUCT_ID");
  if (product <= 0) return;
  Statement s(c.db, "SELECT PRODUCT, TARIFF_RATE FROM " + Reads(c, "INSURANCE_PRODUCTS") + " WHERE PRODUCT_ID = ?1");
  s.Bind(1, product);
  if (!s.Step()) return;
  const double rate = s.IsNull(1) ? 0 : s.Double(1);
  c.answer.AddDouble(u"PREMIUM", std::round(Number(c, u"INSURED_AMOUNT") * rate * 100) / 100);
  c.answer.AddString(u"PRODUCT_ID.Hint", U(s.Text(0)) + u": тариф " + FormatFloat(u"0.####", rate * 100) + u"%");
}

void CheckDates(TriggerCall& c) {
  const double start = Number(c, u"START_AT");
  const double end = Number(c, u"END_AT");
  if (start > 0 && end > 0 && end <= start) RefuseTrigger("Дата окончания должна быть позже даты начала");
  if (Number(c, u"INSURED_AMOUNT") <= 50000000) return;
  const double reply = Number(c, u"DIALOG_RES");
  if (reply == 0) {
    c.answer.AddString(u"ShowDlg", u"Страховая сумма больше 50 000 000. Сохранить договор?");
  } else if (reply < 0) {
    throw DbError(kErrSilent, "Сохранение отменено");
  }
}

void RecalcDamage(TriggerCall& c) {
  c.answer.AddCurrency(u"DECLARED_DAMAGE", ClaimsSum(c, "", Whole(c, u"CASE_ID")));
}

// A list has no form whose save would store what a trigger works out: the trigger stores it, within
// the caller's right to change the table's records.
void StoreInList(TriggerCall& c, const char* table, const char* field, Currency amount, std::int64_t key) {
  if (c.context.rights != nullptr) c.context.rights->RequireWrite(c.tableId, table, kActionEdit);
  const TableMeta& t = c.meta.Table(TableId(c, table));
  {
    Statement there(c.db, "SELECT 1 FROM " + QuoteName(t.name) + " WHERE " + QuoteName(t.KeyField().name) + " = ?1");
    there.Bind(1, key);
    if (!there.Step()) RefuseTrigger("Запись не найдена");
  }
  // A value that stays as it was changes nothing, and the record keeps its stamps.
  Statement update(c.db, std::string("UPDATE ") + QuoteName(t.name) + " SET " + QuoteName(field) + " = ?1 WHERE " +
                             QuoteName(t.KeyField().name) + " = ?2 AND " + QuoteName(field) + " IS NOT ?1");
  if (MoneyColumns(c.db, t.name).count(UpperAscii(field)) != 0)
    update.Bind(1, amount.Scaled());
  else
    update.Bind(1, amount.ToDouble());
  update.Bind(2, key);
  update.Run();
  if (c.db.Changes() > 0) StampChange(c.db, t, key, c.context);
}

void CalcPayout(TriggerCall& c) {
  const std::int64_t caseId = Whole(c, u"CASE_ID");
  const Currency payout = ClaimsSum(c, " AND APPROVED_BOOL = 1", caseId);
  c.answer.AddString(u"ShowMessage", u"Сумма выплаты: " + Money(payout));
  if (FromList(c)) {
    StoreInList(c, "INSURANCE_CASES", "PAYOUT_AMOUNT", payout, caseId);
    c.answer.AddString(u"SystemTriggerCommands", u"REFRESHLIST");
    return;
  }
  c.answer.AddCurrency(u"PAYOUT_AMOUNT", payout);
  c.answer.AddString(u"SystemTriggerCommands", u"REFRESHLIST2(CLAIMS)");
}

// A trigger parameter's value by its name ("Parameter<n>.Name" / ".Value").
std::optional<double> ParameterValue(TriggerCall& c, const std::string& name) {
  for (int n = 1; n <= 64; ++n) {
    const String prefix = u"Parameter" + IntToStr(n);
    if (!c.request.Exists(prefix + u".Name")) break;
    if (UpperAscii(Text(c, (prefix + u".Name").c_str())) == UpperAscii(name))
      return NumberParameter(c.request, prefix + u".Value");
  }
  return std::nullopt;
}

// The rows of a table whose field holds the key, as the caller may read them, as GetTableData
// answers them.
SearchStatement RowsWhere(TriggerCall& c, std::int64_t table, const String& field, std::int64_t key) {
  TPacker search(nullptr);
  search.AddDouble(u"Search_In_Table_ID", static_cast<double>(table));
  search.AddInteger(field + u"_Search_Type", 0);
  search.AddDouble(field + u"_Search_Value", static_cast<double>(key));
  SearchStatement rows = BuildSearch(c.meta, search, c.context.rights);
  for (const std::int64_t read : rows.tables) c.RequireRead(read);
  return rows;
}

void FillReply(TriggerCall& c, const SearchStatement& rows, ReplyTable& reply) {
  Statement s(c.db, rows.sql);
  BindAll(s, rows.bindings);
  reply.Fill(s);
}

// The case's claims as the answer's first environment table, each row's change kind given by an SQL
// expression over the row (q).
void PutCaseClaims(TriggerCall& c, std::int64_t caseId, const std::string& changeKind) {
  const std::int64_t claims = TableId(c, "CLAIMS");
  SearchStatement rows = RowsWhere(c, claims, u"CASE_ID", caseId);
  rows.sql = "SELECT q.*, " + changeKind + " FROM (" + rows.sql + ") q";
  rows.columns.push_back({"Sys_Change_Type", Kind::String, 1});
  ReplyTable reply(rows.columns);
  FillReply(c, rows, reply);
  c.answer.AddDouble(u"Environment.Table0.TableID", static_cast<double>(claims));
  c.answer.AddInteger(u"Environment.Table0.Index", 100);
  reply.PutToPacket(c.answer, 100);
}

// ---- buttons of a list window

// The records a list's button was pressed on: those chosen there, the focused one first.
std::vector<std::int64_t> ListRecords(TriggerCall& c) {
  TdxMemData rows;
  GetDataSetFromPacket(&c.request, &rows, 1000, false);
  TField* id = rows.FindField(u"ID");
  TField* focused = rows.FindField(u"Focused_Bool");
  std::vector<std::int64_t> keys;
  if (id == nullptr) return keys;
  for (rows.First(); !rows.Eof(); rows.Next()) {
    if (id->IsNull()) continue;
    const std::int64_t key = WholeNumber(id->AsFloat(), "ID");
    if (focused != nullptr && !focused->IsNull() && focused->AsBoolean())
      keys.insert(keys.begin(), key);
    else
      keys.push_back(key);
  }
  return keys;
}

// The stored record of the trigger's table put into the request as its form sends its fields;
// false when the caller may not see it.
bool PutStoredRecord(TriggerCall& c, std::int64_t key, TPacker& request) {
  const TableMeta& t = c.meta.Table(c.tableId);
  const SearchStatement rows = RowsWhere(c, t.id, U(t.KeyField().name), key);
  ReplyTable reply(rows.columns);
  FillReply(c, rows, reply);
  if (reply.RecordCount() == 0) return false;
  reply.DataSet().First();
  PutRecordToPacket(&reply.DataSet(), nullptr, &request, String());
  return true;
}

// How the record names itself in the lists (its short text), for a message about several records.
String RecordName(TriggerCall& c, std::int64_t key) {
  const std::string display = DisplayExpression(c.db, c.tableId, "?1", c.context.rights);
  if (display.empty()) return IntToStr(key);
  Statement s(c.db, "SELECT " + display);
  s.Bind(1, key);
  return s.Step() && !s.IsNull(0) && !s.Text(0).empty() ? U(s.Text(0)) : IntToStr(key);
}

// Adds the answer's commands to the list, each once, in their order.
void GatherCommands(const String& given, std::vector<String>& commands) {
  std::size_t start = 0;
  while (start <= given.size()) {
    const std::size_t end = std::min(given.find(u';', start), given.size());
    const String command = Trim(given.substr(start, end - start));
    if (!command.empty() && command != u"-" && std::find(commands.begin(), commands.end(), command) == commands.end())
      commands.push_back(command);
    start = end + 1;
  }
}

using Handler = void (*)(TriggerCall&);

// A list's button acts on each record chosen there as its form's button acts on that record: the
// handler gets the stored record as the form would send it. What it answers for a form's editors
// has no editor to go to; its messages (named by their records when there are several) and its
// commands are gathered.
void OnEachListRecord(TriggerCall& c, Handler handler) {
  const std::vector<std::int64_t> keys = ListRecords(c);
  if (keys.empty()) RefuseTrigger("Выберите запись в списке");
  String messages;
  std::vector<String> commands;
  for (const std::int64_t key : keys) {
    AnsiString text = c.request.GetPacket();
    TPacker request(&text);
    if (!PutStoredRecord(c, key, request)) continue;
    TPacker answer(nullptr);
    TriggerCall one{c.db, c.meta, request, answer, c.context, c.triggerId, c.tableId, c.type};
    handler(one);
    if (answer.Exists(u"ShowMessage") && !answer.GetString(u"ShowMessage").empty() &&
        answer.GetString(u"ShowMessage") != u"-") {
      if (!messages.empty()) messages += u"\n";
      if (keys.size() > 1) messages += RecordName(c, key) + u": ";
      messages += answer.GetString(u"ShowMessage");
    }
    if (answer.Exists(u"SystemTriggerCommands")) GatherCommands(answer.GetString(u"SystemTriggerCommands"), commands);
  }
  if (!messages.empty()) c.answer.AddString(u"ShowMessage", messages);
  String joined;
  for (const String& command : commands) joined += (joined.empty() ? u"" : u";") + command;
  if (!joined.empty()) c.answer.AddString(u"SystemTriggerCommands", joined);
}

// A button that works on a form's record works from a list on each record chosen there.
TriggerHandler ForRecords(Handler handler) {
  return [handler](TriggerCall& c) {
    if (FromList(c))
      OnEachListRecord(c, handler);
    else
      handler(c);
  };
}

// A button that needs its form (its grids, the form it was opened from) says so when a list sends it.
TriggerHandler FormOnly(Handler handler, std::string why) {
  return [handler, why](TriggerCall& c) {
    if (FromList(c)) RefuseTrigger(why);
    handler(c);
  };
}

// Closes the case and sends its claims back to the window's grid, refreshed and read-only. From
// the cases' list the case is the focused row.
void CloseCase(TriggerCall& c) {
  std::int64_t caseId = Whole(c, u"CASE_ID");
  if (caseId <= 0 && FromList(c)) {
    const std::vector<std::int64_t> chosen = ListRecords(c);
    if (!chosen.empty()) caseId = chosen.front();
  }
  if (caseId <= 0) RefuseTrigger("Сначала сохраните страховой случай");
  const auto status = ParameterValue(c, "STATUS");
  if (FromList(c)) {
    // A list has no form whose save would store the status: the case is closed here, within the
    // caller's right to change cases, and the list is read again.
    if (c.context.rights != nullptr) c.context.rights->RequireWrite(c.tableId, "INSURANCE_CASES", kActionEdit);
    const std::int64_t closed = status ? WholeNumber(*status, "STATUS") : 5;
    Statement name(c.db, "SELECT CASE_STATUS FROM CASE_STATUSES WHERE CASE_STATUS_ID = ?1");
    name.Bind(1, closed);
    if (!name.Step()) RefuseTrigger("Нет такого статуса случая");
    const std::string statusName = name.Text(0);
    Statement update(c.db, "UPDATE INSURANCE_CASES SET CASE_STATUS_ID = ?1 WHERE CASE_ID = ?2");
    update.Bind(1, closed);
    update.Bind(2, caseId);
    update.Run();
    if (c.db.Changes() == 0) RefuseTrigger("Страховой случай не найден");
    c.answer.AddString(u"ShowMessage", U("Страховой случай закрыт со статусом «" + statusName + "»."));
    c.answer.AddString(u"SystemTriggerCommands", u"REFRESHLIST");
  } else if (status) {
    c.answer.AddDouble(u"CASE_STATUS_ID", *status);
  }
  PutCaseClaims(c, caseId, "'R'");
  // The act of closing, as a file for the file parameter; the path is a bare name.
  bool withAct = false;
  for (int n = 1; n <= 64 && c.request.Exists(u"Parameter" + IntToStr(n) + u".Name"); ++n)
    withAct = withAct || UpperAscii(Text(c, (u"Parameter" + IntToStr(n) + u".Name").c_str())) == "ACT_FILE";
  if (withAct) {
    c.answer.AddString(u"Parameter1.Name", u"ACT_FILE");
    c.answer.AddString(u"Parameter1.FILE", u"Акт закрытия случая.txt");
    c.answer.AddBlob(u"Parameter1.VALUE", rtl::StringToAnsi(u"Акт закрытия страхового случая " + IntToStr(caseId) +
                                                             u".\r\n"));
  }
}

// The claims of a case as rows for the window's grid: each kind ("R" kept, "D" dropped, "I" a new
// row) decided by the case's own rule.
void ReviewClaims(TriggerCall& c) {
  const std::int64_t caseId = Whole(c, u"CASE_ID");
  if (caseId <= 0) RefuseTrigger("Сначала сохраните страховой случай");
  // Approved claims stay, the others leave the grid; a blank claim is offered for the remainder.
  PutCaseClaims(c, caseId, "CASE WHEN q.APPROVED_BOOL = 1 THEN 'R' ELSE 'D' END");
  Statement ref(c.db, "SELECT TABLE_REFERENCE_ID FROM TABLES_REFERENCES WHERE MASTER_TABLE_ID = ?1 AND FOREIGN_TABLE_ID = "
                      "(SELECT TABLE_ID FROM TABLES WHERE TABLE_NAME = 'CLAIMS')");
  ref.Bind(1, c.tableId);
  if (ref.Step()) {
    const String chg = u"chg_" + IntToStr(ref.Int64(0));
    c.answer.AddInteger(chg + u".btnDel.Visible", 0);
    c.answer.AddInteger(chg + u".FILE_NAME.Visible", 0);
    c.answer.AddString(chg + u".Caption", u"Заявления (проверены)");
  }
  c.answer.AddString(u"SystemTriggerCommands", u"HIDECOMPONENT(lPAYOUT_AMOUNT, curPAYOUT_AMOUNT);SHOWTRIGGER(6)");
}

void PremiumNote(TriggerCall& c) {
  const Currency sum = c.request.GetCurrency(u"INSURED_AMOUNT");
  if (sum > Currency()) c.answer.AddString(u"INSURED_AMOUNT.Hint", u"Страховая сумма: " + Money(sum));
}

void OpenSite(TriggerCall& c) {
  c.answer.AddString(u"SystemTriggerCommands",
                     u"OPENLINK(www.insurance-demo.kz/clients/" + IntToStr(Whole(c, u"CLIENT_ID")) + u")");
}

// A claim opened from its case adds its amount to the case's declared damage.
void ClaimToCase(TriggerCall& c) {
  if (Whole(c, u"ParentForm1Table_ID") != TableId(c, "INSURANCE_CASES"))
    RefuseTrigger("Сумма заявления учитывается в ущербе из формы страхового случая: откройте заявление из его "
                  "случая");
  Currency damage;
  try {
    damage = c.request.GetCurrency(u"ParentForm1.DECLARED_DAMAGE") + c.request.GetCurrency(u"CLAIM_AMOUNT");
  } catch (const EOverflow&) {
    RefuseTrigger("Заявленный ущерб вне допустимых пределов суммы");
  }
  c.answer.AddCurrency(u"ParentForm1.DECLARED_DAMAGE", damage);
  // A client applicant's card shown in the claim gets the client's phone as stored.
  if (Whole(c, u"APPLICANT_TABLE_ID") != TableId(c, "CLIENTS")) return;
  Statement s(c.db, "SELECT PHONE FROM " + Reads(c, "CLIENTS") + " WHERE CLIENT_ID = ?1");
  s.Bind(1, Whole(c, u"APPLICANT_ID"));
  if (s.Step() && !s.IsNull(0)) c.answer.AddString(u"DynamicLink.APPLICANT_ID.CLIENTS.PHONE", U(s.Text(0)));
}

// The policy of the contract the form shows, not a register.
void PrintContract(TriggerCall& c) {
  const std::int64_t contract = Whole(c, u"CONTRACT_ID");
  if (contract <= 0) RefuseTrigger("Договор еще не сохранен");
  c.answer.AddString(u"SystemTriggerCommands",
                     u"PRINTFORM(" + IntToStr(kContractPolicyTemplate) + u",<p><CONTRACT>" + IntToStr(contract) +
                         u"</CONTRACT></p>)");
}

void ClientByIin(TriggerCall& c) {
  Statement s(c.db, "SELECT CLIENT_ID, LAST_NAME || ifnull(' ' || FIRST_NAME, '') FROM " + Reads(c, "CLIENTS") +
                        " WHERE IIN = ?1");
  s.Bind(1, Text(c, u"MenuResultText"));
  if (!s.Step()) RefuseTrigger("Клиент с таким ИИН не найден");
  c.answer.AddDouble(u"MenuResultValue", static_cast<double>(s.Int64(0)));
  c.answer.AddString(u"MenuResultText", U(s.Text(1)));
}

void ClientContracts(TriggerCall& c) {
  const std::int64_t client = Whole(c, u"CLIENT_ID");
  if (client <= 0) RefuseTrigger("Клиент не выбран");
  c.answer.AddString(u"SystemTriggerCommands", u"OPENWINDOW(CLIENTS," + IntToStr(client) + u")");
}

// An approved claim is not deleted from the grid of its case.
void ClaimGuard(TriggerCall& c) {
  const std::int64_t claims = TableId(c, "CLAIMS");
  for (int n = 0; n < 32; ++n) {
    const String prefix = u"Environment.Table" + IntToStr(n);
    if (!c.request.Exists(prefix + u".TableID")) break;
    if (Number(c, (prefix + u".TableID").c_str()) != static_cast<double>(claims)) continue;
    TdxMemData rows;
    const std::int64_t index = Whole(c, (prefix + u".Index").c_str());
    if (index < 0 || index > 999999) throw DbError(kErrWrongType, "Неверный номер набора данных");
    GetDataSetFromPacket(&c.request, &rows, static_cast<int>(index), false);
    TField* deleted = rows.FindField(u"Sys_Is_Deleted_Row");
    TField* approved = rows.FindField(u"APPROVED_BOOL");
    if (deleted == nullptr || approved == nullptr) continue;
    for (rows.First(); !rows.Eof(); rows.Next())
      if (!deleted->IsNull() && deleted->AsBoolean() && !approved->IsNull() && approved->AsFloat() == 1)
        RefuseTrigger("Утвержденное заявление нельзя удалить");
  }
}

void ClaimOpen(TriggerCall& c) {
  c.answer.AddString(u"APPLICANT_TABLE_ID.Filter",
                     U("TABLE_ID IN (" + std::to_string(TableId(c, "CLIENTS")) + ", " +
                       std::to_string(TableId(c, "AGENTS")) + ")"));
}

// The next number counts every contract, those the caller may not read too: a number given twice
// would be the worse leak.
void FieldButton(TriggerCall& c) {
  c.RequireRead(TableId(c, "CONTRACTS"));
  const double count = Scalar(c, "SELECT count(*) + ?1 FROM CONTRACTS", 1);
  char buf[32];
  std::snprintf(buf, sizeof buf, "Д-%06lld", static_cast<long long>(count));
  c.answer.AddString(u"CONTRACT_NUMBER", U(buf));
}

// The browse window's check of the chosen clients for duplicates by IIN: asks first, then tells
// what it found and has the list read again.
void CheckDuplicates(TriggerCall& c) {
  const std::vector<std::int64_t> clients = ListRecords(c);
  if (clients.empty()) RefuseTrigger("Выберите клиентов для проверки");
  const double reply = Number(c, u"DIALOG_RES");
  if (reply == 0) {
    c.answer.AddString(u"ShowDlg", U("Проверить выбранных клиентов (" + std::to_string(clients.size()) +
                                     ") на дубликаты по ИИН?"));
    return;
  }
  if (reply < 0) return;
  const std::string readable = Reads(c, "CLIENTS");
  int duplicates = 0;
  for (std::int64_t client : clients)
    duplicates += Scalar(c,
                         "SELECT count(*) FROM " + readable + " o JOIN " + readable +
                             " k ON o.IIN = k.IIN AND o.CLIENT_ID <> k.CLIENT_ID WHERE k.CLIENT_ID = ?1",
                         client) > 0;
  c.answer.AddString(u"ShowMessage", U("Проверено клиентов: " + std::to_string(clients.size()) +
                                       ", с дубликатами по ИИН: " + std::to_string(duplicates)));
  c.answer.AddString(u"SystemTriggerCommands", u"REFRESHLIST");
}

void AfterNew(TriggerCall& c) { c.answer.AddDateTime(u"SIGN_DATE", std::floor(c.context.now)); }

TriggerRegistry MakeDemo() {
  TriggerRegistry r;
  const std::string onForm = "выполняется из формы записи: откройте запись и нажмите кнопку в ней";
  r.Register("recalc_damage", FormOnly(RecalcDamage, "Пересчет ущерба " + onForm));
  r.Register("check_iin", CheckIin);
  r.Register("contract_open", ContractOpen);
  r.Register("calc_premium", CalcPremium);
  r.Register("check_dates", CheckDates);
  r.Register("calc_payout", ForRecords(CalcPayout));
  r.Register("close_case", CloseCase);
  r.Register("print_contract", ForRecords(PrintContract));
  r.Register("client_by_iin", ClientByIin);
  r.Register("client_contracts", ClientContracts);
  r.Register("claim_guard", ClaimGuard);
  r.Register("claim_open", ClaimOpen);
  r.Register("field_button", FormOnly(FieldButton, "Следующий номер " + onForm));
  r.Register("after_new", AfterNew);
  r.Register("check_duplicates", CheckDuplicates);
  r.Register("review_claims", FormOnly(ReviewClaims, "Проверка заявлений " + onForm));
  r.Register("premium_note", PremiumNote);
  r.Register("open_site", ForRecords(OpenSite));
  r.Register("claim_to_case", FormOnly(ClaimToCase, "Учет в ущербе " + onForm));
  return r;
}

}  // namespace

const TriggerRegistry& DemoTriggers() {
  static const TriggerRegistry demo = MakeDemo();
  return demo;
}

}  // namespace serverdb
