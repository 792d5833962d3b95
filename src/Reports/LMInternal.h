#pragma once
// Helpers shared by the template model's loading, saving and file units.

#include "Platform/Db/DataSet.h"
#include "Platform/Rtl/Classes.h"
#include "Utils/Data/MemData.h"

#include <cstdint>
#include <string_view>

namespace lm {

// A table's tag while the model rewrites its rows: its row rules stand aside.
inline constexpr std::intptr_t kRewriting = 333;

// The header column that keeps "run once for a group" where the server has one.
inline constexpr char16_t kRunOnceColumn[] = u"RUN_ONCE_FOR_GROUP";

RawByteString BytesOf(const TMemoryStream& stream);
// Replaces the stream's content and rewinds it.
void SetBytes(TMemoryStream& stream, std::string_view bytes);
// Sets a lookup field's text, keeping the key the row had: choosing by the text could pick
// another row whose first characters match, or none at all.
void SetLookupKeepingKey(TDataSet* table, const char16_t* lookup, const char16_t* key, const String& value);
// Reads a table's binary stream whole; a stream cut short, followed by more, or not a stream raises
// "Файл шаблона поврежден".
void ReadWholeStream(TdxMemData& table, std::string_view bytes);
// A template or query number of a server row or a file: a whole number from 1 (from 0 where
// allowed); otherwise raises naming what holds it.
double WholeId(double value, const String& what, bool zeroAllowed = false);
// The text of a kind in a table of kinds (code and text columns); empty for a code it lacks.
String KindText(TDataSet* kinds, const char16_t* codeField, const char16_t* textField, int code);

}  // namespace lm
