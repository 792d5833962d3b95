// Form layouts come with the metadata from the server: any text either builds a layout over the
// record form of the fixture catalogue or is logged as refused, and no control lands far off.
#include "FormFixture.h"

#include "Forms/FormCreatorXml.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_form::TFormFixture& fixture = fuzz_form::TFormFixture::Get();
  const String text = rtl::Utf8ToString(std::string_view(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<TWinControl> record = fixture.ContractsForm();
  TForm form(nullptr);
  form.SetWidth(600);
  auto* xml = new TFormCreatorXML(&form, metadata_test::cat::kContracts);
  xml->ControlFactory = [&fixture](TFormCreatorXML* c, TWinControl* p, TFormXMLElement* e, const String& t, double r,
                                   const String& tr) { return fixture.creator->CreateXMLFieldControl(c, p, e, t, r, tr); };
  xml->BuildFromText(nullptr, text);
  fuzz_form::CheckPlaces(&form);
  if (xml->IsBuilt()) {
    form.SetWidth(1200);
    xml->Relayout(nullptr);
    fuzz_form::CheckPlaces(&form);
  }
  return 0;
}
