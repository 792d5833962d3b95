// Print templates come from files and from the server: any bytes either raise EfrxError or give a
// model that writes, reads back the same and writes the same again, and that the band engine takes
// in or refuses with EfrxError.
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemData.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Walk(const frx::fr3::TNode& node) {
  for (const auto& c : node.Children) {
    if (const auto* memo = dynamic_cast<const frx::fr3::TfrxCustomMemoView*>(c.get())) {
      (void)memo->Highlights();
      (void)memo->Formats();
    } else if (const auto* picture = dynamic_cast<const frx::fr3::TfrxPictureView*>(c.get())) {
      (void)frx::fr3::DecodePicture(picture->PictureData);
    } else if (const auto* rich = dynamic_cast<const frx::fr3::TfrxRichView*>(c.get())) {
      (void)rich->PlainText();
    }
    Walk(*c);
  }
}

std::size_t Count(const frx::fr3::TNode& node) {
  std::size_t n = 1;
  for (const auto& c : node.Children) n += Count(*c);
  return n;
}

// The component prints what it reads over a small table, or refuses with EfrxError.
void Prepare(std::string_view bytes) {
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
  for (const char16_t* name : {u"dsA", u"dsClients"}) {
    auto* wrapper = new TfrxDBDataset(&module);
    wrapper->SetName(name);
    wrapper->SetDataSet(table);
  }
  auto* report = new TfrxReport(&module);
  report->AddFunction(u"function F(a: Integer; b: String)");
  report->OnUserFunction = [](const String& name, Variant&) -> Variant { return name; };
  try {
    report->LoadFromString(bytes);
    report->PrepareReport();
  } catch (const EfrxError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<frx::fr3::TfrxReport> read;
  try {
    read = frx::fr3::ReadReport(bytes);
  } catch (const EfrxError&) {
    return 0;
  }
  Walk(*read);
  (void)read->DataSetNames();
  if (Count(*read) <= 300) Prepare(bytes);
  const std::string written = frx::fr3::WriteReport(*read);
  std::unique_ptr<frx::fr3::TfrxReport> again;
  try {
    again = frx::fr3::ReadReport(written);
  } catch (const EfrxError&) {
    std::abort();  // what was written must read
  }
  if (frx::fr3::Dump(*again) != frx::fr3::Dump(*read)) std::abort();
  if (frx::fr3::WriteReport(*again) != written) std::abort();
  return 0;
}
