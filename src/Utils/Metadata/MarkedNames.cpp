#include "Utils/Metadata/MarkedNames.h"

#include "Platform/Rtl/Classes.h"

namespace {

bool IsDelimiter(char16_t c) {
  static constexpr std::u16string_view kDelimiters = u" *\\/()!:;{}|<>+-=\r\n\t\v'\"?[],.";
  return kDelimiters.find(c) != std::u16string_view::npos;
}

}  // namespace

void CollectMarkedNames(const String& body, TStrings* list) {
  if (list == nullptr) return;
  const String text = UpperCase(body);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i + 1 < n) {
    if (text[i] == u'T' && text[i + 1] == u'#' && (i == 0 || IsDelimiter(text[i - 1]))) {
      std::size_t end = i + 2;
      while (end < n && !IsDelimiter(text[end])) ++end;
      const String name = text.substr(i + 2, end - i - 2);
      if (!name.empty() && list->IndexOf(name) < 0) list->Add(name);
      i = end;
      continue;
    }
    ++i;
  }
}
