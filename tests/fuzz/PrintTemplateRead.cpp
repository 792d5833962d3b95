// Print templates come from files and from the server: any bytes either raise EfrxError or give a
// template that writes and reads back the same and prepares without a crash.
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::size_t Objects(const frx::TReportTemplate& t) {
  std::size_t n = 0;
  for (const auto& page : t.Pages)
    for (const auto& band : page.Bands) n += band.Objects.size() + 1;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  frx::TReportTemplate read;
  try {
    read = frx::ReadTemplate(bytes);
  } catch (const EfrxError&) {
    return 0;
  }
  const std::string written = frx::WriteTemplate(read);
  if (frx::WriteTemplate(frx::ReadTemplate(written)) != written) std::abort();
  if (Objects(read) > 200) return 0;

  TDataModule module(nullptr);
  auto* table = new TdxMemData(&module);
  for (const char16_t* name : {u"A", u"B"}) {
    TField* f = db::CreateField(ftString, table);
    f->SetFieldName(name);
    f->SetSize(20);
    f->SetDataSet(table);
  }
  table->Open();
  for (int i = 0; i < 3; ++i) {
    table->Append();
    table->FieldByName(u"A")->SetAsString(u"строка " + IntToStr(i));
    table->Post();
  }
  auto* wrapper = new TfrxDBDataset(&module);
  wrapper->SetName(u"dsA");
  wrapper->SetDataSet(table);
  auto* report = new TfrxReport(&module);
  report->AddFunction(u"function F(a: Integer; b: String)");
  report->OnUserFunction = [](const String& name, Variant&) -> Variant { return name; };
  report->Template() = read;
  try {
    report->PrepareReport();
  } catch (const EfrxError&) {
  }
  return 0;
}
