// Saving a record over real Ice against the double on the demo database.

#include "SaveFixture.h"

namespace {

using namespace minder_test;

class MinderSave : public SaveFixture {};

TEST_F(MinderSave, Explore) {
  TCustomForm* form = OpenRecord(demo::kContracts, 2010);
  ASSERT_NE(form, nullptr);
  Type(form, u"curPREMIUM", 12345.5);
  ForgetCalls();
  ClickSave(form);
  for (const auto& t : ui_.Texts()) std::cout << rtl::StringToUtf8(t) << "\n";
  for (const auto& s : Sent("SetTableRecords")) std::cout << rtl::StringToUtf8(DumpPacket(s)) << "\n---\n";
  std::cout << Stored("SELECT PREMIUM FROM CONTRACTS WHERE CONTRACT_ID = 2010").value_or("none") << "\n";
}

}  // namespace
