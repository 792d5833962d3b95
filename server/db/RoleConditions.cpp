#include "server/db/RoleConditions.h"

#include "server/db/QueryError.h"
#include "server/db/Rights.h"
#include "server/db/SearchFragments.h"

namespace serverdb {

std::string WithAlias(std::string_view text, const std::string& alias) {
  static constexpr std::string_view kAlias = "%ALIAS%.";
  std::string out;
  out.reserve(text.size());
  bool quoted = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') quoted = !quoted;
    if (!quoted && text.compare(i, kAlias.size(), kAlias) == 0) {
      out += alias + ".";
      i += kAlias.size();
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string RoleRowCondition(const UserRights& rights, const TableMeta& table, const std::string& alias,
                             Bindings& bindings) {
  const std::vector<std::string> texts = rights.ViewConditions(table.id);
  if (texts.empty()) return std::string();
  std::string out;
  for (const std::string& text : texts) {
    std::string one;
    try {
      Bindings own = bindings;
      one = TranslateCondition(WithAlias(text, alias), {{{alias, &table}}, std::string()}, own);
      bindings = std::move(own);
    } catch (const DbError&) {
      one = "(0)";
    }
    out += (out.empty() ? "(" : " OR ") + one;
  }
  return out + ")";
}

void CheckRoleCondition(Database& db, std::int64_t roleActionId) {
  Statement s(db, "SELECT TABLE_ID, CONDITIONS_SQL FROM ROLES_ACTIONS WHERE ROLE_ACTION_ID = ?1");
  s.Bind(1, roleActionId);
  if (!s.Step() || s.IsNull(1)) return;
  const std::string text = s.Text(1);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  MetadataReader meta(db);
  const TableMeta* table = s.IsNull(0) ? nullptr : meta.FindTable(s.Int64(0));
  try {
    if (table == nullptr) throw DbError(kErrBadFragment, "у права нет таблицы, к которой оно относится");
    Bindings unused;
    TranslateCondition(WithAlias(text, "x"), {{{"x", table}}, std::string()}, unused);
  } catch (const DbError& e) {
    throw DbError(kErrBadFragment, "Условие права не принято: \"" + text + "\" (" + e.what() + ")");
  }
}

}  // namespace serverdb
