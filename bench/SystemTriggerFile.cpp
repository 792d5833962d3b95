// The ".strg" file of a system trigger with a 1 MB body, 300 input-checking fields and 300
// parameters: written to its bytes and read back, beside the floor: the same XML text built by
// string appends (each text converted to UTF-8 by a plain loop, the captions Base64 of UTF-16 by
// OpenSSL) and parsed by pugixml, every entry taken out again (UTF-8 back to UTF-16, Base64
// decoded, numbers by strtod), in the same run (target: within 2x of the floor). The floor leaves
// out what the file's rules add: the check of each text for the form that keeps it, the packet's
// upper-case names and its look-ups by name, and the line ends made CR LF. TPacker writing and
// parsing the same entries is printed beside (overhead_vs_packer_alone). The trigger the work reads
// back must hold the entries the floor takes out, line ends aside. Also at a tenth of that (100 KB,
// 30 rows), the larger printing its growth beside the floor's. BENCH_SHORT makes both small for
// the sanitized run.

#include "Admin/SystemTriggerFile.h"
#include "Paired.h"
#include "support/Sizes.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Packet/Packer.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

TSystemTriggerFileData BigTrigger(std::size_t bodyBytes, int rows) {
  TSystemTriggerFileData data;
  data.TableName = u"CONTRACTS";
  data.TriggerName = u"calc_premium";
  data.TriggerHeader = u"Расчёт премии";
  data.TypeId = 8;
  const String line = u"  :NEW.PREMIUM := :NEW.SUM_INSURED * 0.015; -- премия по тарифу\r\n";
  data.Body = u"BEGIN\r\n";
  while (data.Body.size() * 2 < bodyBytes) data.Body += line;
  data.Body += u"END;";
  for (int i = 0; i < rows; ++i) {
    data.InputCheckingFields.push_back({u"FIELD_" + IntToStr(i), u"CONTRACTS"});
    data.Parameters.push_back({u"P_" + IntToStr(i), u"Параметр " + IntToStr(i), 5, u"CLIENTS",
                               u"SELECT CLIENT_ID FROM CLIENTS\r\nWHERE CLIENT_ID > " + IntToStr(i)});
  }
  return data;
}

String Numbered(const char16_t* name, std::size_t n) { return String(name) + IntToStr(static_cast<int>(n)); }

// The same entries in one packet, written and parsed, every entry read.
std::size_t PackerAlone(const TSystemTriggerFileData& data) {
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  packet.AddString(u"Table_Name", data.TableName, utils::kPackerRaw);
  packet.AddString(u"SYSTEM_TRIGGER_NAME", data.TriggerName, utils::kPackerRaw);
  packet.AddString(u"SYSTEM_TRIGGER", data.TriggerHeader, utils::kPackerRaw);
  packet.AddDouble(u"System_Trigger_Type_ID", data.TypeId);
  packet.AddDouble(u"BUTTON_LOCATION", data.ButtonLocation);
  packet.AddString(u"System_Trigger_Body", data.Body, utils::kPackerCData);
  packet.AddString(u"BUTTON_FIELD", data.ButtonField, utils::kPackerRaw);
  for (std::size_t i = 0; i < data.InputCheckingFields.size(); ++i) {
    packet.AddString(Numbered(u"Input_Checking_Field", i + 1), data.InputCheckingFields[i].FieldName, utils::kPackerRaw);
    packet.AddString(Numbered(u"Input_Checking_FieldTbl", i + 1), data.InputCheckingFields[i].TableName, utils::kPackerRaw);
  }
  for (std::size_t i = 0; i < data.Parameters.size(); ++i) {
    const TSystemTriggerFileParameter& p = data.Parameters[i];
    packet.AddString(Numbered(u"param", i + 1), p.Name, utils::kPackerRaw);
    packet.AddString(Numbered(u"param_caption", i + 1), p.Caption);
    packet.AddDouble(Numbered(u"param_data_type_id", i + 1), p.DataTypeId);
    packet.AddString(Numbered(u"param_table_name", i + 1), p.TableName, utils::kPackerRaw);
    packet.AddString(Numbered(u"param_sql", i + 1), p.Sql, utils::kPackerCData);
  }
  packet.UpdatePacket();
  TPacker read(AnsiString(packet.GetPacket()));
  std::size_t size = read.GetString(u"System_Trigger_Body").size();
  for (const char16_t* name : {u"Table_Name", u"SYSTEM_TRIGGER_NAME", u"SYSTEM_TRIGGER", u"BUTTON_FIELD"})
    size += read.GetString(name).size();
  size += static_cast<std::size_t>(read.GetDouble(u"System_Trigger_Type_ID") + read.GetDouble(u"BUTTON_LOCATION"));
  for (std::size_t n = 1; read.Exists(Numbered(u"Input_Checking_Field", n)); ++n)
    size += read.GetString(Numbered(u"Input_Checking_Field", n)).size() +
            read.GetString(Numbered(u"Input_Checking_FieldTbl", n)).size();
  for (std::size_t n = 1; read.Exists(Numbered(u"param", n)); ++n)
    size += read.GetString(Numbered(u"param", n)).size() + read.GetString(Numbered(u"param_caption", n)).size() +
            static_cast<std::size_t>(read.GetDouble(Numbered(u"param_data_type_id", n))) +
            read.GetString(Numbered(u"param_table_name", n)).size() + read.GetString(Numbered(u"param_sql", n)).size();
  return size;
}

void AppendUtf8(std::string& out, const String& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

String FromUtf8(const char* p) {
  String out;
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  while (*s) {
    char32_t c = *s++;
    if (c >= 0xF0) {
      c = ((c & 0x07) << 18) | ((s[0] & 0x3F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
      s += 3;
    } else if (c >= 0xE0) {
      c = ((c & 0x0F) << 12) | ((s[0] & 0x3F) << 6) | (s[1] & 0x3F);
      s += 2;
    } else if (c >= 0xC0) {
      c = ((c & 0x1F) << 6) | (s[0] & 0x3F);
      s += 1;
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

void AppendBase64(std::string& out, const String& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const int n = static_cast<int>(text.size() * 2);
  const std::size_t at = out.size();
  out.resize(at + 4 * ((n + 2) / 3) + 1);
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at), bytes, n);
  out.resize(at + static_cast<std::size_t>(written));
}

String FromBase64(const char* text) {
  const int n = static_cast<int>(std::strlen(text));
  std::string bytes(3 * (n / 4) + 3, '\0');
  int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), reinterpret_cast<const unsigned char*>(text), n);
  if (got < 0) return String();
  if (n >= 1 && text[n - 1] == '=') --got;
  if (n >= 2 && text[n - 2] == '=') --got;
  return String(reinterpret_cast<const char16_t*>(bytes.data()), static_cast<std::size_t>(got) / 2);
}

void AppendEntry(std::string& xml, const char* type, const std::string& name, const char* form) {
  xml += "<Parameter Type='";
  xml += type;
  xml += "' Name='";
  xml += name;
  xml += "'";
  xml += form;
  xml += ">";
}

void AppendRaw(std::string& xml, const std::string& name, const String& value) {
  AppendEntry(xml, "String", name, " raw='1'");
  AppendUtf8(xml, value);  // the names and table names hold no XML markup
  xml += "</Parameter>";
}

void AppendCData(std::string& xml, const std::string& name, const String& value) {
  AppendEntry(xml, "String", name, " xml:space='preserve' CData='1'");
  xml += "<![CDATA[";
  AppendUtf8(xml, value);
  xml += "]]></Parameter>";
}

void AppendNumber(std::string& xml, const std::string& name, double value) {
  AppendEntry(xml, "Double", name, "");
  xml += std::to_string(static_cast<long long>(value));
  xml += "</Parameter>";
}

// The floor's XML text, by appends.
std::string XmlText(const TSystemTriggerFileData& data) {
  std::string xml = "<Parameters unicode='1'>";
  xml.reserve(data.Body.size() * 2 + data.Parameters.size() * 400);
  AppendRaw(xml, "TABLE_NAME", data.TableName);
  AppendRaw(xml, "SYSTEM_TRIGGER_NAME", data.TriggerName);
  AppendRaw(xml, "SYSTEM_TRIGGER", data.TriggerHeader);
  AppendNumber(xml, "SYSTEM_TRIGGER_TYPE_ID", data.TypeId);
  AppendNumber(xml, "BUTTON_LOCATION", data.ButtonLocation);
  AppendCData(xml, "SYSTEM_TRIGGER_BODY", data.Body);
  AppendRaw(xml, "BUTTON_FIELD", data.ButtonField);
  for (std::size_t i = 0; i < data.InputCheckingFields.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    AppendRaw(xml, "INPUT_CHECKING_FIELD" + n, data.InputCheckingFields[i].FieldName);
    AppendRaw(xml, "INPUT_CHECKING_FIELDTBL" + n, data.InputCheckingFields[i].TableName);
  }
  for (std::size_t i = 0; i < data.Parameters.size(); ++i) {
    const TSystemTriggerFileParameter& p = data.Parameters[i];
    const std::string n = std::to_string(i + 1);
    AppendRaw(xml, "PARAM" + n, p.Name);
    AppendEntry(xml, "String", "PARAM_CAPTION" + n, "");
    AppendBase64(xml, p.Caption);
    xml += "</Parameter>";
    AppendNumber(xml, "PARAM_DATA_TYPE_ID" + n, p.DataTypeId);
    AppendRaw(xml, "PARAM_TABLE_NAME" + n, p.TableName);
    AppendCData(xml, "PARAM_SQL" + n, p.Sql);
  }
  xml += "</Parameters>\r\n";
  return xml;
}

// The text parsed by pugixml and every entry taken out, each given to take(name, text, number);
// false when it does not parse.
template <class Take>
bool TakeEntries(const std::string& xml, Take take) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) return false;
  for (pugi::xml_node entry : doc.child("Parameters").children("Parameter")) {
    const char* name = entry.attribute("Name").value();
    const char* text = entry.child_value();
    if (std::strcmp(entry.attribute("Type").value(), "Double") == 0) {
      take(name, String(), std::strtod(text, nullptr));
    } else if (entry.attribute("raw") || entry.attribute("CData")) {
      take(name, FromUtf8(text), 0.0);
    } else {
      take(name, FromBase64(text), 0.0);
    }
  }
  return true;
}

// The same XML text by appends, parsed by pugixml and every entry taken out.
std::size_t XmlByHand(const TSystemTriggerFileData& data) {
  std::size_t size = 0;
  if (!TakeEntries(XmlText(data), [&size](const char*, const String& text, double number) {
        size += text.size() + static_cast<std::size_t>(number);
      }))
    return 0;
  return size;
}

// What differs between the trigger the work read back and the entries the floor took out, line ends
// aside (the parser makes CR LF a line feed); empty when nothing does.
std::string SameEntries(const TSystemTriggerFileData& back, const TSystemTriggerFileData& data) {
  std::map<std::string, String> texts;
  std::map<std::string, double> numbers;
  TakeEntries(XmlText(data), [&](const char* name, const String& text, double number) {
    texts[name] = text;
    numbers[name] = number;
  });
  const auto lines = [](String text) {
    std::erase(text, u'\r');
    return text;
  };
  std::vector<std::pair<std::string, String>> expected = {
      {"TABLE_NAME", back.TableName}, {"SYSTEM_TRIGGER_NAME", back.TriggerName}, {"SYSTEM_TRIGGER", back.TriggerHeader},
      {"SYSTEM_TRIGGER_BODY", back.Body}, {"BUTTON_FIELD", back.ButtonField}};
  for (std::size_t i = 0; i < back.InputCheckingFields.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    expected.push_back({"INPUT_CHECKING_FIELD" + n, back.InputCheckingFields[i].FieldName});
    expected.push_back({"INPUT_CHECKING_FIELDTBL" + n, back.InputCheckingFields[i].TableName});
  }
  for (std::size_t i = 0; i < back.Parameters.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    const TSystemTriggerFileParameter& p = back.Parameters[i];
    expected.push_back({"PARAM" + n, p.Name});
    expected.push_back({"PARAM_CAPTION" + n, p.Caption});
    expected.push_back({"PARAM_TABLE_NAME" + n, p.TableName});
    expected.push_back({"PARAM_SQL" + n, p.Sql});
    if (numbers["PARAM_DATA_TYPE_ID" + n] != p.DataTypeId) return "PARAM_DATA_TYPE_ID" + n;
  }
  if (numbers["SYSTEM_TRIGGER_TYPE_ID"] != back.TypeId || numbers["BUTTON_LOCATION"] != back.ButtonLocation)
    return "the trigger's type or button location";
  for (const auto& [name, text] : expected)
    if (lines(texts[name]) != lines(text)) return name;
  if (texts.size() != expected.size() + 2 + back.Parameters.size()) return "the number of entries";
  return std::string();
}

void StrgWriteAndRead(benchmark::State& state) {
  // Tenths of the full trigger.
  const int tenths = static_cast<int>(state.range(0));
  const TSystemTriggerFileData data =
      BigTrigger(static_cast<std::size_t>(bench::Size(1024 * 1024, 64 * 1024) / 10 * tenths), bench::Size(30, 3) * tenths);
  bool failed = false;
  std::size_t floorSize = 0, packerSize = 0;
  bench::Paired paired(state);
  paired.Floor("xml_by_hand", [&] { floorSize = XmlByHand(data); })
      .OwnFloor("packer_alone", [&] { packerSize = PackerAlone(data); })
      .WarmUp();
  const double ratio = paired.Run([&] {
    const AnsiString bytes = admin::WriteSystemTriggerFile(data);
    const TSystemTriggerFileData back = admin::ReadSystemTriggerFile(bytes);
    if (back.Body != data.Body || back.InputCheckingFields.size() != data.InputCheckingFields.size() ||
        back.Parameters.size() != data.Parameters.size() || back.Parameters.back().Sql != data.Parameters.back().Sql)
      failed = true;
  });
  if (failed) state.SkipWithError("the trigger read back differs from the one written");
  if (const std::string why = SameEntries(admin::ReadSystemTriggerFile(admin::WriteSystemTriggerFile(data)), data); !why.empty())
    state.SkipWithError(("the trigger read back and the floor's entries differ: " + why).c_str());
  if ((floorSize < data.Body.size() || packerSize < data.Body.size()) && std::getenv("BENCH_WORK_ONLY") == nullptr)
    state.SkipWithError("a floor lost the body");
  state.counters["ratio"] = ratio;
  if (!failed) bench::RecordGrowth(state, "StrgWriteAndRead", tenths, paired.WorkSeconds(), paired.FloorSeconds());
}

BENCHMARK(StrgWriteAndRead)->ArgName("tenths")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(bench::Rounds(5))->UseManualTime();

}  // namespace
