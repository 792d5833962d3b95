#include "server/db/TriggerCalls.h"

#include "server/db/RoleConditions.h"
#include "server/db/DataSets.h"

#include "server/db/Schema.h"
#include "server/db/SearchRequest.h"

#include <vector>

namespace serverdb {

void TriggerRegistry::Register(const std::string& name, TriggerHandler handler) {
  handlers_[UpperAscii(name)] = std::move(handler);
}

const TriggerHandler* TriggerRegistry::Find(const std::string& name) const {
  auto it = handlers_.find(UpperAscii(name));
  return it == handlers_.end() ? nullptr : &it->second;
}

namespace {

struct TriggerRow {
  std::int64_t id = 0;
  std::int64_t table = 0;
  std::string name;
  int type = 0;
};

std::int64_t IdOf(TPacker& p, const String& name) {
  return WholeNumber(NumberParameter(p, name).value_or(0), Utf8(name));
}

// The type named by the "Call_System_Trigger_Type_ID<type>" key.
int CalledType(TPacker& p) {
  static const std::string prefix = "CALL_SYSTEM_TRIGGER_TYPE_ID";
  for (int i = 0; i < p.Count(); ++i) {
    const std::string name = UpperAscii(Utf8(p.ParameterAt(i)->Name));
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() <= 3 && digits.find_first_not_of("0123456789") == std::string::npos) return std::stoi(digits);
  }
  return 0;
}

std::vector<TriggerRow> Rows(Statement& s) {
  std::vector<TriggerRow> rows;
  while (s.Step())
    rows.push_back({s.Int64(0), s.IsNull(1) ? 0 : s.Int64(1), s.Text(2), static_cast<int>(s.IsNull(3) ? 0 : s.Int64(3))});
  return rows;
}

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '#' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string Line(int line, const std::string& what) { return "Строка " + std::to_string(line) + ": " + what; }

// The test of a body: nothing is run, the request is only answered.
void TestTriggerBody(TPacker& request, const SaveContext& context) {
  if (context.rights != nullptr && !context.rights->SystemAdministrator())
    throw DbError(kErrNotAllowed, "Проверять системные триггеры может только администратор");
  const std::string fault = TriggerBodyFault(Utf8(request.GetString(u"Call_System_Trigger_Test")));
  if (!fault.empty()) throw DbError(kErrBadRequest, "Ошибка в теле триггера. " + fault);
}

}  // namespace

bool IsTriggerTest(TPacker& request) { return request.Exists(u"Call_System_Trigger_Test"); }

std::string TriggerBodyFault(std::string_view body) {
  struct Open {
    std::string word;  // "(", "BEGIN" or "CASE"
    int line;
  };
  std::vector<Open> open;
  int line = 1;
  const std::size_t n = body.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = body[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == '-' && i + 1 < n && body[i + 1] == '-') {
      while (i < n && body[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && body[i + 1] == '*') {
      const int from = line;
      i += 2;
      while (i < n && !(body[i] == '*' && i + 1 < n && body[i + 1] == '/')) line += body[i++] == '\n';
      if (i >= n) return Line(from, "комментарий не закрыт");
      i += 2;
    } else if (c == '\'' || c == '"') {
      const int from = line;
      for (++i;; ++i) {
        if (i >= n) return Line(from, c == '\'' ? "строка не закрыта кавычкой" : "имя не закрыто кавычкой");
        if (body[i] == '\n') ++line;
        if (body[i] != c) continue;
        if (c == '\'' && i + 1 < n && body[i + 1] == '\'') {
          ++i;
          continue;
        }
        break;
      }
      ++i;
    } else if (c == '(') {
      open.push_back({"(", line});
      ++i;
    } else if (c == ')') {
      if (open.empty() || open.back().word != "(") return Line(line, "лишняя закрывающая скобка");
      open.pop_back();
      ++i;
    } else if (IsWordChar(c)) {
      const std::size_t start = i;
      while (i < n && IsWordChar(body[i])) ++i;
      const std::string word = UpperAscii(std::string(body.substr(start, i - start)));
      if (word == "BEGIN" || word == "CASE") {
        open.push_back({word, line});
      } else if (word == "END") {
        // "END IF" and "END LOOP" close what this check does not follow.
        std::size_t next = i;
        while (next < n && (body[next] == ' ' || body[next] == '\t')) ++next;
        std::size_t nextEnd = next;
        while (nextEnd < n && IsWordChar(body[nextEnd])) ++nextEnd;
        const std::string following = UpperAscii(std::string(body.substr(next, nextEnd - next)));
        if (following == "IF" || following == "LOOP") {
          i = nextEnd;
          continue;
        }
        if (following == "CASE") i = nextEnd;
        if (!open.empty() && open.back().word == "(") return Line(open.back().line, "скобка не закрыта");
        if (open.empty()) return Line(line, "END без BEGIN");
        open.pop_back();
      }
      continue;
    } else {
      ++i;
    }
  }
  if (!open.empty()) {
    const Open& last = open.back();
    return Line(last.line, last.word == "(" ? "скобка не закрыта" : last.word + " без END");
  }
  return {};
}

std::string TriggerCall::ReadableRows(std::int64_t table) const {
  RequireRead(table);
  const TableMeta& t = meta.Table(table);
  return context.rights != nullptr ? VisibleRows(*context.rights, t) : QuoteName(t.name);
}

bool TriggerRolesAllow(Database& db, std::int64_t userId, std::int64_t triggerId) {
  Statement roles(db,
                  "SELECT count(*), ifnull(sum(ROLE_ID IN (SELECT ROLE_ID FROM USERS_ROLES WHERE USER_ID = ?2)), 0) "
                  "FROM SYSTEM_TRIGGERS_ROLES WHERE SYSTEM_TRIGGER_ID = ?1");
  roles.Bind(1, triggerId);
  roles.Bind(2, userId);
  return !roles.Step() || roles.Int64(0) == 0 || roles.Int64(1) > 0;
}

AnsiString ExecInputCheckingTriggers(Database& db, TPacker& request, const SaveContext& context,
                                     const TriggerRegistry& triggers) {
  return Guarded(db, [&] {
    if (IsTriggerTest(request)) {
      TestTriggerBody(request, context);
      return AnsiString();
    }
    MetadataReader meta(db);
    const std::int64_t button = IdOf(request, u"CallButtonTriggerID");
    const std::int64_t field = IdOf(request, u"CallByEventOnFieldID");
    const std::int64_t table = IdOf(request, u"Call_On_Table_ID");
    const int type = CalledType(request);
    const char* columns = "SELECT t.SYSTEM_TRIGGER_ID, t.TABLE_ID, ifnull(t.SYSTEM_TRIGGER_NAME, ''), "
                          "t.SYSTEM_TRIGGER_TYPE_ID FROM SYSTEM_TRIGGERS t ";
    std::vector<TriggerRow> run;
    if (button > 0) {
      Statement s(db, std::string(columns) + "WHERE t.SYSTEM_TRIGGER_ID = ?1");
      s.Bind(1, button);
      run = Rows(s);
      if (run.empty()) throw DbError(kErrUnknownKey, "Нет системного триггера " + std::to_string(button));
      if (!TriggerRolesAllow(db, context.userId, button))
        throw DbError(kErrNotAllowed, "Нет прав на выполнение триггера \"" + run.front().name + "\"");
    } else if (field > 0) {
      Statement s(db, std::string(columns) +
                          "JOIN INPUT_CHECKING_FIELDS f ON f.SYSTEM_TRIGGER_ID = t.SYSTEM_TRIGGER_ID "
                          "WHERE f.TABLE_FIELD_ID = ?1 AND t.SYSTEM_TRIGGER_TYPE_ID = ?2 "
                          "ORDER BY f.INPUT_CHECKING_FIELD_ID");
      s.Bind(1, field);
      s.Bind(2, type);
      run = Rows(s);
    } else {
      meta.Table(table);
      if (context.rights != nullptr) context.rights->RequireRead(table);
      Statement s(db, std::string(columns) +
                          "WHERE t.TABLE_ID = ?1 AND t.SYSTEM_TRIGGER_TYPE_ID = ?2 ORDER BY t.SYSTEM_TRIGGER_ID");
      s.Bind(1, table);
      s.Bind(2, type);
      run = Rows(s);
    }
    // The field and the table select triggers of every role: each runs only for its own.
    std::erase_if(run, [&](const TriggerRow& row) { return !TriggerRolesAllow(db, context.userId, row.id); });
    if (context.rights != nullptr)
      for (const TriggerRow& row : run) context.rights->RequireRead(row.table);
    TPacker answer(nullptr);
    answer.AutoUpdate = false;
    for (const TriggerRow& row : run) {
      const TriggerHandler* handler = triggers.Find(row.name);
      if (handler == nullptr) continue;
      TriggerCall call{db, meta, request, answer, context, row.id, table > 0 ? table : row.table, type > 0 ? type : row.type};
      (*handler)(call);
    }
    return answer.GetPacket();
  });
}

void HandleCustomAuditEvent(Database& db, TPacker& request, const SaveContext& context) {
  Guarded(db, [&] {
    Transaction tx(db);
    MetadataReader meta(db);
    const TableMeta* events = meta.FindTableByName("AUDIT_EVENTS");
    if (events == nullptr) throw DbError(kErrUnknownTable, "Нет таблицы событий аудита");
    const std::int64_t id = NextId(db, static_cast<int>(events->id));
    Statement s(db,
                "INSERT INTO AUDIT_EVENTS (AUDIT_EVENT_ID, AUDIT_ID, EVENT_TYPE, EVENT_TEXT, USER_ID, EVENT_AT) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.Bind(1, id);
    s.Bind(2, NumberParameter(request, u"AuditID").value_or(0));
    s.Bind(3, Utf8(request.GetString(u"type")));
    s.Bind(4, Utf8(request.GetString(u"text")));
    s.Bind(5, context.userId);
    s.Bind(6, DateTimeToSql(context.now));
    s.Run();
    tx.Commit();
  });
}

}  // namespace serverdb
