#pragma once
// The SQL fragments a search request may carry (Additional_From, Additional_Condition,
// Search_Where, Additional_Select_Condition, and the expressions of computed fields) are read
// against the grammar the client produces: table aliases tabNNN, names the metadata holds,
// comparisons, AND/OR/NOT, IN lists, LIKE, IS NULL, BETWEEN, arithmetic, "||", parentheses,
// numbers, quoted texts, SYSDATE and a short list of functions (TO_DATE among them). The
// statement text is then written anew from what was read: names quoted, texts bound as
// parameters. Anything else is refused with kErrBadFragment before a statement exists.

#include "server/db/QueryMetadata.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace serverdb {

// Where the names of a fragment point.
struct FragmentScope {
  // Aliases in lower case ("tab99") and their tables.
  std::vector<std::pair<std::string, const TableMeta*>> aliases;
  // The alias of names written without one; empty: such names are refused.
  std::string defaultAlias;

  const TableMeta* Find(std::string_view alias) const;
};

// Longest fragment text accepted.
inline constexpr std::size_t kMaxFragmentLength = 16000;

// A condition: the SQL text to put inside a WHERE, in parentheses.
std::string TranslateCondition(std::string_view text, const FragmentScope& scope, Bindings& bindings);
// An expression (a computed field).
std::string TranslateExpression(std::string_view text, const FragmentScope& scope, Bindings& bindings);
// An extra select item: expression and, after AS, its column name (returned in name; "Res" when
// none is given).
std::string TranslateSelectItem(std::string_view text, const FragmentScope& scope, Bindings& bindings,
                                std::string& name);

// Additional_From: ", TABLE_NAME tabNNN" items, line feeds allowed. Tables are not looked up here.
struct FromItem {
  std::string tableName;
  std::string alias;  // lower case
};
std::vector<FromItem> ParseFromFragment(std::string_view text);

}  // namespace serverdb
