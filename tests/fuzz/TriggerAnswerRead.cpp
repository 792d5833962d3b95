// A trigger's answer comes from the server: any packet is read into the record form of the
// fixture catalogue's contracts without a crash, its values landing in the form's editors.
#include "FormFixture.h"

#include "Forms/ChangesTracer.h"
#include "Forms/MinderBase.h"
#include "Forms/Sowerreaper.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_form::TFormFixture& fixture = fuzz_form::TFormFixture::Get();
  std::unique_ptr<TWinControl> form = fixture.ContractsForm();
  if (!form) return 0;
  AnsiString bytes(reinterpret_cast<const char*>(data), size);
  TPacker answer(&bytes);
  TCreatedButtonEditLinks links;
  TSowerReaper reaper(nullptr, 0, nullptr, nullptr, &links);
  auto* tracer = new TChangesTracer(form.get(), nullptr, nullptr, &reaper, nullptr, nullptr,
                                    metadata_test::cat::kContracts);
  tracer->AddControls(form.get(), nullptr);
  TControl* sender = dynamic_cast<TControl*>(form->FindComponent(u"edtCONTRACT_NUMBER"));
  TdxMemData rows(nullptr);
  try {
    tracer->ApplyTriggerAnswer(&answer, sender, &rows);
  } catch (const Exception&) {
    // a value of the wrong kind for its editor: refused, as the runner reports it
  }
  fuzz_form::CheckPlaces(form.get());
  return 0;
}
