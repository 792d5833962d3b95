#include "Platform/Report/Script/ScriptSyntax.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace script {

namespace {

struct KeywordEntry {
  const char16_t* text;
  Sym sym;
};

constexpr KeywordEntry kKeywords[] = {
    {u"AND", Sym::And},         {u"ARRAY", Sym::Array},     {u"BEGIN", Sym::Begin},   {u"CASE", Sym::Case},
    {u"CONST", Sym::Const},     {u"DIV", Sym::Div},         {u"DO", Sym::Do},         {u"DOWNTO", Sym::Downto},
    {u"ELSE", Sym::Else},       {u"END", Sym::End},         {u"EXCEPT", Sym::Except}, {u"FINALLY", Sym::Finally},
    {u"FOR", Sym::For},         {u"FUNCTION", Sym::Function}, {u"IF", Sym::If},      {u"IN", Sym::In},
    {u"MOD", Sym::Mod},         {u"NIL", Sym::Nil},         {u"NOT", Sym::Not},       {u"OF", Sym::Of},
    {u"ON", Sym::On},           {u"OR", Sym::Or},           {u"PROCEDURE", Sym::Procedure},
    {u"PROGRAM", Sym::Program}, {u"RAISE", Sym::Raise},     {u"REPEAT", Sym::Repeat}, {u"SHL", Sym::Shl},
    {u"SHR", Sym::Shr},         {u"THEN", Sym::Then},       {u"TO", Sym::To},         {u"TRY", Sym::Try},
    {u"TYPE", Sym::Type},       {u"UNTIL", Sym::Until},     {u"USES", Sym::Uses},     {u"VAR", Sym::Var},
    {u"WHILE", Sym::While},     {u"WITH", Sym::With},       {u"XOR", Sym::Xor},
};

// Names of data sets, fields and variables are written in the letters of their makers' languages:
// Latin with its accents, Greek, Cyrillic, Armenian, Hebrew, Arabic and Persian (with the joiners
// Persian writes inside words).
bool IsIdentStart(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_') return true;
  if (c < 0xC0) return false;
  if (c <= 0x024F) return c != 0xD7 && c != 0xF7;
  if (c >= 0x0370 && c <= 0x03FF) return c != 0x037E && c != 0x0387;
  if (c >= 0x0400 && c <= 0x052F) return c < 0x0482 || c > 0x0489;
  if (c >= 0x0531 && c <= 0x0587) return c < 0x0559 || c > 0x0560;
  if (c >= 0x05D0 && c <= 0x05F2) return true;
  if (c >= 0x0620 && c <= 0x06D3) return c < 0x0660 || c > 0x066D;  // not the digits and signs
  if (c >= 0x06D5 && c <= 0x06FF) return c < 0x06DD || c > 0x06DE;
  if (c >= 0x0750 && c <= 0x077F) return true;
  if (c >= 0x08A0 && c <= 0x08FF) return true;
  if (c >= 0xFB1D && c <= 0xFDFB) return c != 0xFD3E && c != 0xFD3F;
  return c >= 0xFE70 && c <= 0xFEFC;
}
bool IsIdentPart(char16_t c) {
  return IsIdentStart(c) || (c >= u'0' && c <= u'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) ||
         c == 0x200C || c == 0x200D || (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) ||
         (c >= 0x0591 && c <= 0x05C7 && c != 0x05BE && c != 0x05C0 && c != 0x05C3 && c != 0x05C6);
}
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

bool IsScriptName(std::u16string_view text) {
  if (text.empty() || !IsIdentStart(text[0]) || !std::all_of(text.begin(), text.end(), IsIdentPart)) return false;
  const String upper = UpperCase(String(text));
  return std::none_of(std::begin(kKeywords), std::end(kKeywords), [&](const KeywordEntry& k) { return upper == k.text; });
}

void Lexer::Fail(SrcPos pos, String reason) const { throw CompileError{pos, std::move(reason)}; }

void Lexer::Advance() {
  if (at_ >= src_.size()) return;
  if (src_[at_] == u'\n') {
    ++line_;
    column_ = 1;
  } else if (src_[at_] != u'\r') {
    ++column_;
  }
  ++at_;
}

void Lexer::SkipBlanksAndComments() {
  for (;;) {
    const char16_t c = Peek();
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0xFEFF || c == u'\f' || c == u'\v') {
      Advance();
    } else if (c == u'/' && Peek(1) == u'/') {
      while (at_ < src_.size() && Peek() != u'\n') Advance();
    } else if (c == u'{') {
      const SrcPos start{line_, column_};
      while (at_ < src_.size() && Peek() != u'}') Advance();
      if (at_ >= src_.size()) Fail(start, u"незакрытый комментарий «{»");
      Advance();
    } else if (c == u'(' && Peek(1) == u'*') {
      const SrcPos start{line_, column_};
      Advance();
      Advance();
      while (at_ < src_.size() && !(Peek() == u'*' && Peek(1) == u')')) Advance();
      if (at_ >= src_.size()) Fail(start, u"незакрытый комментарий «(*»");
      Advance();
      Advance();
    } else {
      return;
    }
  }
}

Token Lexer::Next() {
  SkipBlanksAndComments();
  Token t;
  t.pos = {line_, column_};
  if (at_ >= src_.size()) return t;
  const char16_t c = Peek();
  if (IsIdentStart(c)) {
    const std::size_t start = at_;
    while (IsIdentPart(Peek())) Advance();
    // Page#, TotalPages#, Line#: the system variables' names end with "#" (not "#13", a character).
    if (Peek() == u'#' && !IsDigit(Peek(1)) && Peek(1) != u'$') Advance();
    t.kind = Tok::Ident;
    t.text = src_.substr(start, at_ - start);
    t.upper = UpperCase(t.text);
    for (const auto& k : kKeywords)
      if (t.upper == k.text) {
        t.kind = Tok::Sym;
        t.sym = k.sym;
        break;
      }
    return t;
  }
  if (IsDigit(c) || (c == u'$' && HexValue(Peek(1)) >= 0)) {
    if (c == u'$') {
      Advance();
      std::uint64_t v = 0;
      int digits = 0;
      while (HexValue(Peek()) >= 0) {
        if (++digits > 16) Fail(t.pos, u"слишком большое число");
        v = v * 16 + static_cast<unsigned>(HexValue(Peek()));
        Advance();
      }
      t.kind = Tok::Integer;
      t.integer = static_cast<std::int64_t>(v);
      return t;
    }
    const std::size_t start = at_;
    while (IsDigit(Peek())) Advance();
    bool real = false;
    if (Peek() == u'.' && IsDigit(Peek(1))) {
      real = true;
      Advance();
      while (IsDigit(Peek())) Advance();
    }
    if ((Peek() == u'e' || Peek() == u'E') &&
        (IsDigit(Peek(1)) || ((Peek(1) == u'+' || Peek(1) == u'-') && IsDigit(Peek(2))))) {
      real = true;
      Advance();
      if (Peek() == u'+' || Peek() == u'-') Advance();
      while (IsDigit(Peek())) Advance();
    }
    const std::string digits = rtl::StringToUtf8(std::u16string_view(src_).substr(start, at_ - start));
    if (!real) {
      std::int64_t v = 0;
      bool overflow = false;
      for (char d : digits) {
        if (v > (std::numeric_limits<std::int64_t>::max() - (d - '0')) / 10) {
          overflow = true;
          break;
        }
        v = v * 10 + (d - '0');
      }
      if (!overflow) {
        t.kind = Tok::Integer;
        t.integer = v;
        return t;
      }
    }
    t.kind = Tok::Float;
    t.real = std::strtod(digits.c_str(), nullptr);
    if (!std::isfinite(t.real)) Fail(t.pos, u"слишком большое число «" + rtl::Utf8ToString(digits) + u"»");
    return t;
  }
  if (c == u'\'' || c == u'#') {
    // 'text' and #13#10 pieces joined, as Pascal writes texts.
    t.kind = Tok::Str;
    for (;;) {
      if (Peek() == u'\'') {
        const SrcPos start{line_, column_};
        Advance();
        for (;;) {
          if (at_ >= src_.size() || Peek() == u'\n' || Peek() == u'\r') Fail(start, u"незакрытая строка");
          if (Peek() == u'\'') {
            if (Peek(1) == u'\'') {
              t.text.push_back(u'\'');
              Advance();
              Advance();
              continue;
            }
            Advance();
            break;
          }
          t.text.push_back(Peek());
          Advance();
        }
      } else if (Peek() == u'#') {
        const SrcPos start{line_, column_};
        Advance();
        std::uint32_t code = 0;
        int digits = 0;
        if (Peek() == u'$') {
          Advance();
          while (HexValue(Peek()) >= 0 && digits < 8) {
            code = code * 16 + static_cast<unsigned>(HexValue(Peek()));
            ++digits;
            Advance();
          }
        } else {
          while (IsDigit(Peek()) && digits < 8) {
            code = code * 10 + static_cast<unsigned>(Peek() - u'0');
            ++digits;
            Advance();
          }
        }
        if (digits == 0 || code > 0xFFFF) Fail(start, u"неверный код символа");
        t.text.push_back(static_cast<char16_t>(code));
      } else {
        return t;
      }
    }
  }
  if (c == u'"') {
    const SrcPos start{line_, column_};
    Advance();
    t.kind = Tok::QuotedName;
    for (;;) {
      if (at_ >= src_.size() || Peek() == u'\n') Fail(start, u"незакрытое имя в кавычках");
      if (Peek() == u'"') {
        if (Peek(1) == u'"') {
          t.text.push_back(u'"');
          Advance();
          Advance();
          continue;
        }
        Advance();
        break;
      }
      t.text.push_back(Peek());
      Advance();
    }
    return t;
  }
  t.kind = Tok::Sym;
  auto one = [&](Sym s) {
    Advance();
    t.sym = s;
    return t;
  };
  auto two = [&](Sym s) {
    Advance();
    Advance();
    t.sym = s;
    return t;
  };
  switch (c) {
    case u'+': return one(Sym::Plus);
    case u'-': return one(Sym::Minus);
    case u'*': return one(Sym::Star);
    case u'/': return one(Sym::Slash);
    case u'=': return one(Sym::Eq);
    case u'(': return one(Sym::LParen);
    case u')': return one(Sym::RParen);
    case u'[': return one(Sym::LBracket);
    case u']': return one(Sym::RBracket);
    case u',': return one(Sym::Comma);
    case u';': return one(Sym::Semicolon);
    case u'^': return one(Sym::Caret);
    case u'@': return one(Sym::At);
    case u':': return Peek(1) == u'=' ? two(Sym::Assign) : one(Sym::Colon);
    case u'.': return Peek(1) == u'.' ? two(Sym::DotDot) : one(Sym::Dot);
    case u'<':
      if (Peek(1) == u'>') return two(Sym::Ne);
      if (Peek(1) == u'=') return two(Sym::Le);
      return one(Sym::Lt);
    case u'>': return Peek(1) == u'=' ? two(Sym::Ge) : one(Sym::Gt);
    default: break;
  }
  Fail(t.pos, u"недопустимый символ «" + String(1, c) + u"»");
}

String Lexer::ScanAngleName(SrcPos start) {
  String inner;
  bool quoted = false;
  for (;;) {
    if (at_ >= src_.size() || Peek() == u'\n') Fail(start, u"не закрыта скобка «<»");
    const char16_t c = Peek();
    if (c == u'"') quoted = !quoted;
    if (c == u'>' && !quoted) {
      Advance();
      break;
    }
    inner.push_back(c);
    Advance();
    if (inner.size() > 1000) Fail(start, u"слишком длинное имя в скобках «<>»");
  }
  return inner;
}

String Lexer::SymbolText(Sym s) {
  switch (s) {
    case Sym::Plus: return u"+";
    case Sym::Minus: return u"-";
    case Sym::Star: return u"*";
    case Sym::Slash: return u"/";
    case Sym::Eq: return u"=";
    case Sym::Ne: return u"<>";
    case Sym::Lt: return u"<";
    case Sym::Gt: return u">";
    case Sym::Le: return u"<=";
    case Sym::Ge: return u">=";
    case Sym::Assign: return u":=";
    case Sym::LParen: return u"(";
    case Sym::RParen: return u")";
    case Sym::LBracket: return u"[";
    case Sym::RBracket: return u"]";
    case Sym::Comma: return u",";
    case Sym::Semicolon: return u";";
    case Sym::Colon: return u":";
    case Sym::Dot: return u".";
    case Sym::DotDot: return u"..";
    case Sym::Caret: return u"^";
    case Sym::At: return u"@";
    default: break;
  }
  for (const auto& k : kKeywords)
    if (k.sym == s) return LowerCase(k.text);
  return {};
}

}  // namespace script
