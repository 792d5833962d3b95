#include "Admin/SystemTriggerFile.h"

#include "Platform/Rtl/SysUtils.h"
#include "Utils/Packet/Packer.h"

#include <cmath>
#include <string_view>

namespace admin {
namespace {

// Every line end (CR LF, LF or CR) as CR LF.
template <class Text>
Text WithCrLf(const Text& text) {
  using Char = typename Text::value_type;
  static constexpr Char kEnds[] = {Char('\r'), Char('\n'), Char(0)};
  Text out;
  out.reserve(text.size() + text.size() / 64 + 2);
  const std::size_t end = text.size();
  std::size_t p = 0;
  while (p < end) {
    const std::size_t at = text.find_first_of(kEnds, p);
    if (at == Text::npos) {
      out.append(text, p, end - p);
      break;
    }
    out.append(text, p, at - p);
    out.push_back(Char('\r'));
    out.push_back(Char('\n'));
    p = at + 1;
    if (text[at] == Char('\r') && p < end && text[p] == Char('\n')) ++p;
  }
  return out;
}

// What a text list saved to a file and loaded again gives: CR LF after every line, the last too.
AnsiString AsTextListLines(const AnsiString& text) {
  AnsiString out = WithCrLf(text);
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  return out;
}

String Numbered(std::u16string_view name, std::size_t n) { return String(name) + IntToStr(static_cast<int>(n)); }

String TextOf(TPacker& packet, const String& name) {
  return packet.Exists(name) ? packet.GetString(name) : String();
}

// A number the file holds; 0 when it is missing or does not convert.
double NumberOf(TPacker& packet, const String& name) {
  TPackerParameter* p = packet.FindParameter(name);
  if (p == nullptr) return 0;
  const String text = p->Type == utils::kPackerString || p->Type == utils::kPackerBlob ? packet.GetString(name) : p->Value;
  double value = 0;
  // A number past the double's range has no text that reads back.
  return TryStrToFloatAnySeparator(Trim(text), value) && std::isfinite(value) ? value : 0;
}

// Whether a text reads back from the raw or the CDATA form as it was: XML holds no control
// characters but TAB and line ends, turns a raw value's CR into LF; the CDATA form reads "]!]" as
// "]]" one after another, so that neither that nor a run of three "]" (written "]!]!]") comes
// back, and it reads back in the ANSI code page; a lone surrogate has no UTF-8.
bool KeepsIn(std::u16string_view text, bool cdata) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x20 && c != u'\t' && c != u'\n' && !(cdata && c == u'\r')) return false;
    if (cdata && c >= 0x80 && rtl::WideCharToAnsi(c) < 0) return false;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return false;
  }
  return !cdata || (text.find(u"]!]") == std::u16string_view::npos && text.find(u"]]]") == std::u16string_view::npos);
}

// A text in its usual form when that form keeps it, else as the packet's Base64 of UTF-16, which
// keeps any text.
void AddText(TPacker& packet, const String& name, const String& value, int form) {
  packet.AddString(name, value, KeepsIn(value, form == utils::kPackerCData) ? form : 0);
}

}  // namespace

AnsiString WriteSystemTriggerFile(const TSystemTriggerFileData& data) {
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  AddText(packet, u"Table_Name", data.TableName, utils::kPackerRaw);
  AddText(packet, u"SYSTEM_TRIGGER_NAME", data.TriggerName, utils::kPackerRaw);
  AddText(packet, u"SYSTEM_TRIGGER", data.TriggerHeader, utils::kPackerRaw);
  packet.AddDouble(u"System_Trigger_Type_ID", data.TypeId);
  packet.AddDouble(u"BUTTON_LOCATION", data.ButtonLocation);
  AddText(packet, u"System_Trigger_Body", data.Body, utils::kPackerCData);
  AddText(packet, u"BUTTON_FIELD", data.ButtonField, utils::kPackerRaw);
  for (std::size_t i = 0; i < data.InputCheckingFields.size(); ++i) {
    const TSystemTriggerFileField& field = data.InputCheckingFields[i];
    AddText(packet, Numbered(u"Input_Checking_Field", i + 1), field.FieldName, utils::kPackerRaw);
    AddText(packet, Numbered(u"Input_Checking_FieldTbl", i + 1), field.TableName, utils::kPackerRaw);
  }
  for (std::size_t i = 0; i < data.Parameters.size(); ++i) {
    const TSystemTriggerFileParameter& parameter = data.Parameters[i];
    AddText(packet, Numbered(u"param", i + 1), parameter.Name, utils::kPackerRaw);
    packet.AddString(Numbered(u"param_caption", i + 1), parameter.Caption);
    packet.AddDouble(Numbered(u"param_data_type_id", i + 1), parameter.DataTypeId);
    AddText(packet, Numbered(u"param_table_name", i + 1), parameter.TableName, utils::kPackerRaw);
    AddText(packet, Numbered(u"param_sql", i + 1), parameter.Sql, utils::kPackerCData);
  }
  packet.UpdatePacket();
  return AsTextListLines(packet.GetPacket());
}

TSystemTriggerFileData ReadSystemTriggerFile(const AnsiString& bytes) {
  TPacker packet(AsTextListLines(bytes));
  // The packet's error, before anything is taken from it.
  if (!packet.ErrorText().empty()) throw Exception(packet.ErrorText());
  TSystemTriggerFileData data;
  data.TableName = TextOf(packet, u"Table_Name");
  data.TypeId = NumberOf(packet, u"System_Trigger_Type_ID");
  data.ButtonLocation = NumberOf(packet, u"BUTTON_LOCATION");
  data.Body = WithCrLf(TextOf(packet, u"System_Trigger_Body"));
  data.TriggerName = TextOf(packet, u"SYSTEM_TRIGGER_NAME");
  data.TriggerHeader = TextOf(packet, u"SYSTEM_TRIGGER");
  data.ButtonField = TextOf(packet, u"BUTTON_FIELD");
  for (std::size_t n = 1; packet.Exists(Numbered(u"Input_Checking_Field", n)); ++n)
    data.InputCheckingFields.push_back({packet.GetString(Numbered(u"Input_Checking_Field", n)),
                                        TextOf(packet, Numbered(u"Input_Checking_FieldTbl", n))});
  for (std::size_t n = 1; packet.Exists(Numbered(u"param", n)); ++n) {
    TSystemTriggerFileParameter parameter;
    parameter.Name = packet.GetString(Numbered(u"param", n));
    parameter.Caption = TextOf(packet, Numbered(u"param_caption", n));
    parameter.DataTypeId = NumberOf(packet, Numbered(u"param_data_type_id", n));
    parameter.TableName = TextOf(packet, Numbered(u"param_table_name", n));
    parameter.Sql = TextOf(packet, Numbered(u"param_sql", n));
    data.Parameters.push_back(std::move(parameter));
  }
  return data;
}

String SystemTriggerFileName(const String& tableName, const String& triggerName, int typeId) {
  String name = tableName;
  if (!triggerName.empty()) name += u"." + triggerName;
  return name + u"." + IntToStr(typeId) + u".strg";
}

}  // namespace admin
