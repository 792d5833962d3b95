// A ".strg" file comes from another installation: any bytes either raise Exception or give a
// trigger that writes a file which reads back the same, and writes the same bytes again; and the
// reader gives what the packet's own reader gives.
// VESK_FUZZ_WRITE_SEEDS=<folder> writes the seed corpus and ends the program.
#include "Admin/SystemTriggerFile.h"
#include "Platform/Rtl/SysUtils.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void WriteSeeds(const std::string& folder) {
  TSystemTriggerFileData check;
  check.TableName = u"CONTRACTS";
  check.TriggerName = u"check_dates";
  check.TriggerHeader = u"Проверка дат «договора»";
  check.TypeId = 8;
  check.Body = u"BEGIN\r\n  IF :NEW.END_AT <= :NEW.START_AT THEN\r\n    raise_application_error(-20001, 'Даты');\r\n"
               u"  END IF; -- a[b[1]] > 0 & x < y\r\nEND;";
  check.InputCheckingFields = {{u"START_AT", u"CONTRACTS"}, {u"END_AT", u"CONTRACTS"}};
  TSystemTriggerFileData button = check;
  button.TriggerName = u"pick_client";
  button.TypeId = 10;
  button.ButtonLocation = 2;
  button.ButtonField = u"CLIENT_ID";
  button.InputCheckingFields.clear();
  button.Parameters = {{u"P_DATE", u"Дата", 3, u"", u""},
                       {u"P_CLIENT", u"Клиент", 6, u"CLIENTS", u"SELECT CLIENT_ID, LAST_NAME FROM CLIENTS\r\nORDER BY 2"}};
  TSystemTriggerFileData odd;
  odd.TableName = String(u"A\x01") + char16_t(0xD800);
  odd.Body = u"x\f]!]y";
  for (const auto& [name, data] : {std::pair{"check.strg", &check}, std::pair{"button.strg", &button},
                                   std::pair{"odd.strg", &odd}})
    std::ofstream(folder + "/" + name, std::ios::binary) << admin::WriteSystemTriggerFile(*data);
}

bool Same(const TSystemTriggerFileData& a, const TSystemTriggerFileData& b) {
  if (a.TableName != b.TableName || a.TriggerName != b.TriggerName || a.TriggerHeader != b.TriggerHeader ||
      a.TypeId != b.TypeId || a.ButtonLocation != b.ButtonLocation || a.Body != b.Body || a.ButtonField != b.ButtonField ||
      a.InputCheckingFields.size() != b.InputCheckingFields.size() || a.Parameters.size() != b.Parameters.size())
    return false;
  for (std::size_t i = 0; i < a.InputCheckingFields.size(); ++i)
    if (a.InputCheckingFields[i].FieldName != b.InputCheckingFields[i].FieldName ||
        a.InputCheckingFields[i].TableName != b.InputCheckingFields[i].TableName)
      return false;
  for (std::size_t i = 0; i < a.Parameters.size(); ++i) {
    const TSystemTriggerFileParameter &p = a.Parameters[i], &q = b.Parameters[i];
    if (p.Name != q.Name || p.Caption != q.Caption || p.DataTypeId != q.DataTypeId || p.TableName != q.TableName ||
        p.Sql != q.Sql)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("VESK_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(folder);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const AnsiString bytes(reinterpret_cast<const char*>(data), size);
  // The reader takes its writer's own form without the packet: it reads every text as the packet
  // does, or fails with the packet's error.
  TSystemTriggerFileData byPacket;
  String packetError;
  try {
    byPacket = admin::ReadSystemTriggerFileByPacket(bytes);
  } catch (const Exception& e) {
    packetError = e.Message();
  }
  TSystemTriggerFileData read;
  try {
    read = admin::ReadSystemTriggerFile(bytes);
  } catch (const Exception& e) {
    if (e.Message() != packetError) std::abort();
    return 0;
  }
  if (!packetError.empty() || !Same(read, byPacket)) std::abort();
  const AnsiString written = admin::WriteSystemTriggerFile(read);
  TSystemTriggerFileData back;
  try {
    back = admin::ReadSystemTriggerFile(written);
  } catch (const Exception&) {
    std::abort();  // what it read, it writes so that it reads
  }
  if (admin::WriteSystemTriggerFile(back) != written || back.Body != read.Body || back.TableName != read.TableName ||
      back.Parameters.size() != read.Parameters.size() || back.InputCheckingFields.size() != read.InputCheckingFields.size())
    std::abort();
  return 0;
}
