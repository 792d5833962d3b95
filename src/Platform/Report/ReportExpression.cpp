#include "Platform/Report/ReportExpression.h"

#include "Platform/Report/ReportErrors.h"

#include <charconv>
#include <cmath>

namespace frx {

namespace {

bool IsIdentStart(char16_t c) { return c == u'_' || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c >= 0x80; }
bool IsIdentChar(char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9') || c == u'#'; }
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

TParamType TypeOf(const String& name) {
  const String upper = UpperCase(Trim(name));
  if (upper == u"EXTENDED" || upper == u"DOUBLE" || upper == u"REAL" || upper == u"CURRENCY" || upper == u"SINGLE")
    return TParamType::Double;
  if (upper == u"INTEGER" || upper == u"INT64" || upper == u"LONGINT" || upper == u"WORD" || upper == u"BYTE" ||
      upper == u"CARDINAL" || upper == u"SMALLINT")
    return TParamType::Integer;
  if (upper == u"STRING" || upper == u"WIDESTRING" || upper == u"ANSISTRING") return TParamType::Text;
  if (upper == u"TDATETIME" || upper == u"TDATE" || upper == u"TTIME") return TParamType::DateTime;
  if (upper == u"BOOLEAN") return TParamType::Boolean;
  if (upper == u"VARIANT") return TParamType::Any;
  throw EfrxError(u"Неизвестный тип параметра функции: " + name + u".");
}

}  // namespace

TFunctionDecl ParseDeclaration(const String& declaration) {
  TFunctionDecl decl;
  decl.Declaration = declaration;
  const String text = Trim(declaration);
  const String bad = u"Объявление функции не распознано: " + declaration;
  if (UpperCase(text.substr(0, 8)) != u"FUNCTION" || text.size() < 9 || !IsSpace(text[8])) throw EfrxError(bad);
  std::size_t open = text.find(u'(');
  String name = Trim(text.substr(8, open == String::npos ? String::npos : open - 8));
  if (std::size_t colon = name.find(u':'); colon != String::npos) name = Trim(name.substr(0, colon));
  if (name.empty() || !IsIdentStart(name[0])) throw EfrxError(bad);
  for (char16_t c : name)
    if (!IsIdentChar(c) || c == u'#') throw EfrxError(bad);
  decl.Name = name;
  decl.UpperName = UpperCase(name);
  if (open == String::npos) return decl;
  std::size_t close = text.find(u')', open);
  if (close == String::npos) throw EfrxError(bad);
  const String list = text.substr(open + 1, close - open - 1);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(u';', start);
    if (end == String::npos) end = list.size();
    String group = Trim(list.substr(start, end - start));
    start = end + 1;
    if (group.empty()) continue;
    std::size_t colon = group.find(u':');
    if (colon == String::npos) throw EfrxError(bad);
    const TParamType type = TypeOf(group.substr(colon + 1));
    String names = group.substr(0, colon);
    for (std::size_t p = 0; p <= names.size();) {
      std::size_t comma = names.find(u',', p);
      if (comma == String::npos) comma = names.size();
      if (Trim(names.substr(p, comma - p)).empty()) throw EfrxError(bad);
      decl.Params.push_back(type);
      p = comma + 1;
    }
  }
  return decl;
}

}  // namespace frx
