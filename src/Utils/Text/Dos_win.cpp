#include "Utils/Text/Dos_win.h"

#include <array>

namespace {

using Byte = unsigned char;

constexpr Byte B(char c) { return static_cast<Byte>(c); }

// DOS -> Windows half and Windows -> DOS half of the conversion table.
constexpr std::array<Byte, 256> MakeDosToWin() {
  std::array<Byte, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0x80 && b <= 0xAF) t[b] = static_cast<Byte>(b + 0x40);
    else if (b >= 0xE0 && b <= 0xEF) t[b] = static_cast<Byte>(b + 0x10);
    else t[b] = static_cast<Byte>(b);
  }
  return t;
}
constexpr std::array<Byte, 256> MakeWinToDos() {
  std::array<Byte, 256> t{};
  for (int b = 0; b < 256; ++b) {
    if (b >= 0xC0 && b <= 0xEF) t[b] = static_cast<Byte>(b - 0x40);
    else if (b >= 0xF0) t[b] = static_cast<Byte>(b - 0x10);
    else t[b] = static_cast<Byte>(b);
  }
  return t;
}
constexpr auto kDosToWin = MakeDosToWin();
constexpr auto kWinToDos = MakeWinToDos();

// Empty after stripping every byte up to and including the space at both ends.
bool BlankOnly(const AnsiString& s) {
  for (char c : s)
    if (B(c) > 0x20) return false;
  return true;
}

constexpr std::array<char, 256> MakeKeyMap() {
  std::array<char, 256> m{};
  for (int b = 0; b < 256; ++b) m[b] = static_cast<char>(b);
  constexpr const char* latin[] = {"qwertyuiop[]", "QWERTYUIOP{", "asdfghjkl;", "ASDFGHJKL:", "zxcvbnm,.", "ZXCVBNM<>"};
  constexpr const char* russian[] = {"\xE9\xF6\xF3\xEA\xE5\xED\xE3\xF8\xF9\xE7\xF5\xFA",
                                     "\xC9\xD6\xD3\xCA\xC5\xCD\xC3\xD8\xD9\xC7\xD5",
                                     "\xF4\xFB\xE2\xE0\xEF\xF0\xEE\xEB\xE4\xE6",
                                     "\xD4\xDB\xC2\xC0\xCF\xD0\xCE\xCB\xC4\xC6",
                                     "\xFF\xF7\xF1\xEC\xE8\xF2\xFC\xE1\xFE",
                                     "\xDF\xD7\xD1\xCC\xC8\xD2\xDC\xC1\xDE"};
  for (int row = 0; row < 6; ++row)
    for (int i = 0; latin[row][i]; ++i) m[B(latin[row][i])] = russian[row][i];
  m[0x27] = '\xFD';
  m[0x22] = '\xDD';
  m[0x2F] = '\x2E';
  m[0x3F] = '\x2C';
  m[0x40] = '\x22';
  m[0x5E] = '\x3A';
  m[0x26] = '\x3F';
  return m;
}
constexpr auto kKeyMap = MakeKeyMap();

}  // namespace

AnsiString StrCoder(const AnsiString& dos) {
  AnsiString out(dos.size(), '\0');
  for (std::size_t i = 0; i < dos.size(); ++i) {
    const Byte b = B(dos[i]);
    out[i] = static_cast<char>(b == 0xF0 ? 0xA8 : kDosToWin[b]);
  }
  return out;
}

AnsiString StrCoder2Dos(const AnsiString& win) {
  AnsiString out(win.size(), '\0');
  for (std::size_t i = 0; i < win.size(); ++i) out[i] = static_cast<char>(kWinToDos[B(win[i])]);
  return out;
}

AnsiString DosWin(const AnsiString& dos) {
  if (BlankOnly(dos)) return AnsiString();
  AnsiString out(dos.size(), '\0');
  for (std::size_t i = 0; i < dos.size(); ++i) {
    const Byte b = B(dos[i]);
    Byte r = b;
    if (b >= 0x80 && b <= 0xAF) r = static_cast<Byte>(b + 0x40);
    else if (b >= 0xE0 && b <= 0xEF) r = static_cast<Byte>(b + 0x10);
    else if (b == 0xF0) r = 0xA8;
    else if (b == 0xF1) r = 0xB8;
    else if (b == 0xFC) r = 0xB9;
    else if (b == 0xFE) r = 0x7C;
    out[i] = static_cast<char>(r);
  }
  return out;
}

AnsiString WinToDos(const AnsiString& win) {
  if (BlankOnly(win)) return AnsiString();
  if (B(win[0]) == 0x5B) return win;
  AnsiString out(win.size(), '\0');
  for (std::size_t i = 0; i < win.size(); ++i) {
    const Byte b = B(win[i]);
    Byte r = b;
    if (b >= 0xC0 && b <= 0xEF) r = static_cast<Byte>(b - 0x40);
    else if (b >= 0xF0) r = static_cast<Byte>(b - 0x10);
    else if (b == 0xA8) r = 0xF0;
    else if (b == 0xB8) r = 0xF1;
    else if (b == 0xB9) r = 0xFC;
    else if ((b >= 0xB0 && b <= 0xB7) || (b >= 0xBA && b <= 0xBF)) r = static_cast<Byte>(b + 0x40);
    out[i] = static_cast<char>(r);
  }
  return out;
}

char GetEngRuskey(char latin) { return kKeyMap[B(latin)]; }

bool RusK(char c) { return B(c) == 0xA8 || B(c) == 0xB8 || B(c) >= 0xC0; }
bool RusKZ(char c) { return B(c) >= 0xC0 && B(c) <= 0xDF; }
bool RusKm(char c) { return B(c) >= 0xE0; }
bool NumK(char c) { return c >= '0' && c <= '9'; }
bool NumKs(const AnsiString& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!NumK(c)) return false;
  return true;
}
bool EngK(char c) { return B(c) >= 0x41 && B(c) <= 0x7A; }

char UpRusCh(char c) {
  if (B(c) == 0xB8) return static_cast<char>(0xA8);
  if (B(c) >= 0xE0) return static_cast<char>(B(c) - 0x20);
  return c;
}

char DownRusCh(char c) {
  if (B(c) >= 0xC0 && B(c) <= 0xDF) return static_cast<char>(B(c) + 0x20);
  return c;
}

AnsiString InvertStr(const AnsiString& s) { return AnsiString(s.rbegin(), s.rend()); }

AnsiString UpSOne(const AnsiString& s) {
  if (BlankOnly(s)) return AnsiString();
  AnsiString out(s);
  out[0] = UpRusCh(out[0]);
  for (std::size_t i = 1; i < out.size(); ++i) out[i] = DownRusCh(out[i]);
  return out;
}

AnsiString UpperStr(const AnsiString& s) {
  AnsiString out(s);
  for (auto& c : out) c = UpRusCh(c);
  return out;
}

// The original gave a lone escape character for an empty input; an empty text is what callers expect.
AnsiString UpSt(const AnsiString& s) {
  AnsiString out(s);
  for (auto& c : out) c = DownRusCh(c);
  return out;
}

AnsiString DelSp(const AnsiString& s, int mode) {
  AnsiString out;
  out.reserve(s.size());
  switch (mode) {
    case 0:
      for (char c : s)
        if (c != ' ') out.push_back(c);
      return out;
    case 1: {
      const auto first = s.find_first_not_of(' ');
      return first == AnsiString::npos ? AnsiString() : s.substr(first);
    }
    case 2: {
      bool seen = false;
      for (char c : s) {
        if (c != ' ') seen = true;
        if (c != ' ' || !seen) out.push_back(c);
      }
      return out;
    }
    default:
      return s;
  }
}

AnsiString GetRSChar(const AnsiString& s) {
  AnsiString out(s);
  for (auto& c : out) {
    switch (c) {
      case 'A': c = '\xC0'; break;
      case 'B': c = '\xC2'; break;
      case 'C': c = '\xD1'; break;
      case 'E': c = '\xC5'; break;
      case 'H': c = '\xCD'; break;
      case 'K': c = '\xCA'; break;
      case 'M': c = '\xCC'; break;
      case 'O': c = '\xCE'; break;
      case 'P': c = '\xD0'; break;
      case 'T': c = '\xD2'; break;
      case 'X': c = '\xD5'; break;
      case 'y': c = '\xF3'; break;
      default: break;
    }
  }
  return out;
}

bool GetRusText(const AnsiString& s, AnsiString& message) {
  message.clear();
  for (char c : s) {
    if (!RusK(c)) {
      // "Буква "x" - латинская" in Windows-1251
      message = AnsiString("\xC1\xF3\xEA\xE2\xE0 \"") + c + "\" - \xEB\xE0\xF2\xE8\xED\xF1\xEA\xE0\xFF";
      return false;
    }
  }
  return true;
}
