#pragma once
// The client's own message texts: 79 keyed Russian texts, looked up by key in the user's language,
// with "%0$", "%1$" ... placeholders for arguments. The container can hold several languages but is
// always loaded with the built-in Russian texts under the logged-on user's language id.

#include "Platform/Rtl/Strings.h"

#include <deque>
#include <initializer_list>
#include <vector>

class TStringListFast;

struct TLangResource {
  double Id = 0;  // the 1-based position in the built-in table
  String Key;     // as in the table (small letters)
  std::deque<String> Texts;  // one per loaded language, in the order of the languages
};
using TLangResources = std::deque<TLangResource>;

struct TSupportedLanguage {
  double Id = 0;  // the server's language id
  String Name;
  String Code;
};
using TSupportedLanguages = std::deque<TSupportedLanguage>;

struct TLangResourceContainer {
  TLangResources LangResources;
  TSupportedLanguages SupportedLanguages;
};

// The one container; empty until the first load.
extern TLangResourceContainer LangResourceContainer;

// The key index (keys with their resources, letter case of a-z ignored); nullptr before the first
// load.
TStringListFast* LangResourceIndex();

// Resets the container to one language (this id, "RUSSIAN", "ru") and the built-in table.
void LoadDefaultLangResources(int languageId);
// The resource of the key (letter case of a-z ignored), or nullptr.
TLangResource* FindLangResource(const String& key);
// The text of the key in that language; the key itself when nothing is loaded, the key is unknown
// or (with several languages) the language is not loaded. With one language, its text whatever the id.
String GetLangText(const String& key, double languageId);
// The text of the key in the first language, the one the windows are built in.
inline String Lang(const char16_t* key) { return GetLangText(key, 0); }
// GetLangText with "%i$" replaced by the i-th argument (from 0), in turn; placeholders without an
// argument stay.
String GetLangTextFmt(const String& key, double languageId, const std::vector<String>& arguments);
inline String GetLangTextFmt(const String& key, double languageId, std::initializer_list<String> arguments) {
  return GetLangTextFmt(key, languageId, std::vector<String>(arguments));
}
