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

struct TTextTemplate::Node {
  enum Kind { Literal, Field, Name, Call, Add } kind = Literal;
  Variant value;
  String first, second;  // wrapper and field, or the upper-case name
  std::vector<std::unique_ptr<Node>> args;
};

namespace {

using Node = TTextTemplate::Node;

class TParser {
 public:
  TParser(const String& text, std::size_t begin, std::size_t end, bool& usesTotalPages)
      : text_(text), pos_(begin), end_(end), usesTotalPages_(usesTotalPages) {}

  std::unique_ptr<Node> Whole() {
    auto node = Sum();
    Skip();
    if (pos_ != end_) Fail(u"лишний текст");
    return node;
  }

 private:
  [[noreturn]] void Fail(const String& what) {
    throw EfrxError(u"Ошибка в выражении {" + text_.substr(start_, end_ - start_) + u"}: " + what + u".");
  }
  void Skip() {
    while (pos_ < end_ && IsSpace(text_[pos_])) ++pos_;
  }
  bool Take(char16_t c) {
    Skip();
    if (pos_ < end_ && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::unique_ptr<Node> Sum() {
    auto left = Term();
    while (Take(u'+')) {
      auto node = std::make_unique<Node>();
      node->kind = Node::Add;
      node->args.push_back(std::move(left));
      node->args.push_back(Term());
      left = std::move(node);
    }
    return left;
  }

  std::unique_ptr<Node> Term() {
    if (++depth_ > 100) Fail(u"слишком глубокая вложенность");
    Skip();
    if (pos_ >= end_) Fail(u"ожидалось значение");
    auto node = std::make_unique<Node>();
    const char16_t c = text_[pos_];
    if (c == u'(') {
      ++pos_;
      node = Sum();
      if (!Take(u')')) Fail(u"нет закрывающей скобки");
    } else if (c == u'\'' || c == u'"') {
      node->value = Quoted(c);
    } else if (c >= u'0' && c <= u'9') {
      node->value = Number();
    } else if (IsIdentStart(c)) {
      String name = Ident();
      Skip();
      if (pos_ < end_ && text_[pos_] == u'.') {
        ++pos_;
        Skip();
        if (pos_ >= end_ || !IsIdentStart(text_[pos_])) Fail(u"ожидалось имя поля");
        node->kind = Node::Field;
        node->first = name;
        node->second = Ident();
      } else if (Take(u'(')) {
        node->kind = Node::Call;
        node->first = UpperCase(name);
        if (!Take(u')')) {
          do node->args.push_back(Sum());
          while (Take(u',') || Take(u';'));
          if (!Take(u')')) Fail(u"нет закрывающей скобки");
        }
      } else {
        node->kind = Node::Name;
        node->first = UpperCase(name);
        if (node->first == u"TOTALPAGES" || node->first == u"TOTALPAGES#") usesTotalPages_ = true;
      }
    } else {
      Fail(u"неожиданный знак \"" + String(1, c) + u"\"");
    }
    --depth_;
    return node;
  }

  String Ident() {
    std::size_t from = pos_;
    while (pos_ < end_ && IsIdentChar(text_[pos_])) ++pos_;
    return text_.substr(from, pos_ - from);
  }

  Variant Quoted(char16_t quote) {
    String out;
    ++pos_;
    while (true) {
      if (pos_ >= end_) Fail(u"незакрытая строка");
      if (text_[pos_] == quote) {
        if (pos_ + 1 < end_ && text_[pos_ + 1] == quote) {
          out += quote;
          pos_ += 2;
          continue;
        }
        ++pos_;
        return out;
      }
      out += text_[pos_++];
    }
  }

  Variant Number() {
    std::string digits;
    bool real = false;
    while (pos_ < end_ && ((text_[pos_] >= u'0' && text_[pos_] <= u'9') || text_[pos_] == u'.')) {
      if (text_[pos_] == u'.') real = true;
      digits += static_cast<char>(text_[pos_++]);
    }
    double value = 0;
    auto [p, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || p != digits.data() + digits.size() || !std::isfinite(value)) Fail(u"неверное число");
    if (!real && value <= 2147483647.0) return Variant(static_cast<int>(value));
    return Variant(value);
  }

  const String& text_;
  std::size_t pos_;
  std::size_t start_ = pos_;
  std::size_t end_;
  bool& usesTotalPages_;
  int depth_ = 0;
};

Variant Convert(const Variant& value, TParamType type) {
  switch (type) {
    case TParamType::Double:
      return value.AsDouble();
    case TParamType::Integer:
      return value.AsInteger();
    case TParamType::Text:
      return VarToStr(value);
    case TParamType::DateTime:
      return VarFromDateTime(value.AsDateTime());
    case TParamType::Boolean:
      return value.AsBoolean();
    case TParamType::Any:
      break;
  }
  return value;
}

Variant Eval(const Node& node, IExpressionContext& context) {
  switch (node.kind) {
    case Node::Literal:
      return node.value;
    case Node::Field:
      return context.Field(node.first, node.second);
    case Node::Name:
      return context.Variable(node.first);
    case Node::Call: {
      const TFunctionDecl* function = context.Function(node.first);
      if (function == nullptr) return String();  // an undeclared name prints nothing
      if (node.args.size() != function->Params.size())
        throw EfrxError(u"Функция " + function->Name + u" ожидает параметров: " +
                        IntToStr(static_cast<std::int64_t>(function->Params.size())) + u".");
      Variant arguments = VarArrayCreate(0, static_cast<int>(node.args.size()) - 1);
      for (std::size_t i = 0; i < node.args.size(); ++i) {
        try {
          arguments[static_cast<int>(i)] = Convert(Eval(*node.args[i], context), function->Params[i]);
        } catch (const EVariantError& e) {
          throw EfrxError(u"Параметр " + IntToStr(static_cast<std::int64_t>(i + 1)) + u" функции " + function->Name +
                          u": " + e.Message());
        } catch (const EConvertError& e) {
          throw EfrxError(u"Параметр " + IntToStr(static_cast<std::int64_t>(i + 1)) + u" функции " + function->Name +
                          u": " + e.Message());
        }
      }
      return context.Call(*function, arguments);
    }
    case Node::Add: {
      Variant a = Eval(*node.args[0], context);
      Variant b = Eval(*node.args[1], context);
      if (VarIsNumeric(a) && VarIsNumeric(b)) {
        if (a.VarType() == varInteger && b.VarType() == varInteger)
          return Variant(static_cast<std::int64_t>(a.AsInteger()) + b.AsInteger());
        return Variant(a.AsDouble() + b.AsDouble());
      }
      return VarToStr(a) + VarToStr(b);
    }
  }
  return Variant();
}

}  // namespace

TTextTemplate::TTextTemplate(const String& text) {
  String literal;
  auto flush = [&] {
    if (literal.empty()) return;
    auto node = std::make_unique<Node>();
    node->value = literal;
    parts_.push_back(std::move(node));
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != u'{') {
      literal += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == u'{') {  // "{{" is a brace of its own
      literal += u'{';
      i += 2;
      continue;
    }
    std::size_t close = i + 1;
    char16_t quote = 0;
    for (; close < text.size(); ++close) {
      const char16_t c = text[close];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == u'\'' || c == u'"') {
        quote = c;
      } else if (c == u'}') {
        break;
      }
    }
    if (close >= text.size()) throw EfrxError(u"Незакрытая фигурная скобка в тексте \"" + text.substr(0, 200) + u"\".");
    flush();
    parts_.push_back(TParser(text, i + 1, close, usesTotalPages_).Whole());
    i = close + 1;
  }
  flush();
}

TTextTemplate::~TTextTemplate() = default;
TTextTemplate::TTextTemplate(TTextTemplate&&) noexcept = default;
TTextTemplate& TTextTemplate::operator=(TTextTemplate&&) noexcept = default;

bool TTextTemplate::IsConstant() const {
  for (const auto& part : parts_)
    if (part->kind != Node::Literal) return false;
  return true;
}

String TTextTemplate::Evaluate(IExpressionContext& context) const {
  String out;
  for (const auto& part : parts_) {
    out += VarToStr(Eval(*part, context));
    if (out.size() > kMaxTextLength) throw EfrxError(u"Текст длиннее " + IntToStr(static_cast<std::int64_t>(kMaxTextLength)) + u" символов.");
  }
  return out;
}

}  // namespace frx
