#include "server/db/RoleConditions.h"

#include "server/db/QueryError.h"
#include "server/db/Rights.h"
#include "server/db/SearchFragments.h"
#include "server/db/DataSets.h"

#include <cctype>
#include <cmath>
#include <cstdio>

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

namespace {

// A bound value as SQL text, for a condition that goes inside another statement's text.
std::string LiteralOf(const BindValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v.value)) {
    if (!std::isfinite(*d)) return "NULL";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", *d);
    return text;
  }
  if (const auto* s = std::get_if<std::string>(&v.value)) {
    std::string out;
    if (v.isBlob) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out = "X'";
      for (unsigned char c : *s) out += {kHex[c >> 4], kHex[c & 15]};
      return out + "'";
    }
    out = "'";
    for (char c : *s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
  return "NULL";
}

// The text with its placeholders "?N" (outside quotes) replaced by the values.
std::string Inlined(const std::string& sql, const Bindings& bindings) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '[') quote = ']';
    if (c != '?' || i + 1 >= sql.size() || !std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
      out += c;
      continue;
    }
    std::size_t n = 0;
    while (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])) && n < 100000)
      n = n * 10 + static_cast<std::size_t>(sql[++i] - '0');
    if (n == 0 || n > bindings.Values().size()) throw DbError(kErrBadFragment, "условие права без значения");
    out += LiteralOf(bindings.Values()[n - 1]);
  }
  return out;
}

}  // namespace

std::string VisibleRowsCondition(const UserRights& rights, const TableMeta& table, const std::string& alias) {
  Bindings bindings;
  const std::string condition = RoleRowCondition(rights, table, alias, bindings);
  return condition.empty() ? condition : Inlined(condition, bindings);
}

std::string VisibleRows(const UserRights& rights, const TableMeta& table) {
  const std::string condition = VisibleRowsCondition(rights, table, "vr");
  if (condition.empty()) return QuoteName(table.name);
  return "(SELECT vr.* FROM " + QuoteName(table.name) + " vr WHERE " + condition + ")";
}

bool RowVisible(Database& db, const UserRights& rights, const TableMeta& table, std::int64_t key) {
  Statement s(db, "SELECT 1 FROM " + VisibleRows(rights, table) + " WHERE " + QuoteName(table.KeyField().name) +
                      " = ?1");
  s.Bind(1, key);
  return s.Step();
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
