// A report template file comes from a user's disk and, through the server, from any client: any
// bytes either raise Exception or give a template that writes a file which reads back the same.
// VESK_FUZZ_WRITE_SEEDS=<folder> writes the seed corpus and ends the program.
#include "ReportFile/TemplateFile.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool Same(const reports::TemplateFileContent& a, const reports::TemplateFileContent& b) {
  if (a.Name != b.Name || a.LiveTime != b.LiveTime || a.Queries.size() != b.Queries.size() ||
      a.XLSBody != b.XLSBody || a.FRBody != b.FRBody || a.PlaintextBody != b.PlaintextBody)
    return false;
  for (std::size_t i = 0; i < a.Queries.size(); ++i)
    if (a.Queries[i].Name != b.Queries[i].Name || a.Queries[i].Sql != b.Queries[i].Sql) return false;
  return true;
}

void WriteSeeds(const std::string& folder) {
  reports::TemplateFileContent plain;
  plain.Name = u"Реестр договоров";
  plain.LiveTime = 30;
  plain.Queries.push_back({1, u"Договоры", 0, 0, u"", u"", "SELECT CONTRACT_ID, PREMIUM FROM CONTRACTS"});
  plain.Queries.push_back({2, u"Клиенты", 0, 1, u"CLIENT_ID", u"CLIENT_ID", "SELECT * FROM CLIENTS WHERE CLIENT_ID = :CLIENT_ID"});
  plain.PlaintextBody = "Итого: [Договоры.PREMIUM]\r\n";
  reports::TemplateFileContent bodies = plain;
  bodies.Name = u"Полис";
  bodies.Queries.resize(1);
  bodies.FRBody = "<?xml version=\"1.0\"?><TfrxReport><TfrxReportPage Name=\"Page1\"/></TfrxReport>";
  bodies.XLSBody = std::string("PK\x03\x04", 4) + std::string(32, '\0');
  reports::TemplateFileContent empty;
  empty.Name = u"Пустой";
  for (const auto& [name, content] : {std::pair{"plain.bin", &plain}, std::pair{"bodies.bin", &bodies},
                                      std::pair{"empty.bin", &empty}})
    std::ofstream(folder + "/" + name, std::ios::binary) << reports::BuildTemplateFile(*content);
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
  const RawByteString bytes(reinterpret_cast<const char*>(data), size);
  reports::TemplateFileContent read;
  try {
    read = reports::ReadTemplateFile(bytes);
  } catch (const Exception&) {
    return 0;
  }
  reports::TemplateFileContent back;
  try {
    back = reports::ReadTemplateFile(reports::BuildTemplateFile(read));
  } catch (const Exception&) {
    std::abort();  // what it read, it writes so that it reads
  }
  if (!Same(read, back)) std::abort();
  return 0;
}
