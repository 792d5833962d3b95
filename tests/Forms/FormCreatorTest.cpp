#include "FormsFixture.h"

#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxPC.h"

namespace forms_test {
namespace {

using FormsBuild = FormsFixture;

TEST_F(FormsBuild, ContractsFormMatchesItsGolden) {
  TWinControl* form = BuildForm(demo::kContracts);
  ASSERT_NE(form, nullptr);
  ExpectMatchesGolden(cx::DumpComponentTreeDetail(*form), "contracts.txt");
}

TEST_F(FormsBuild, ClaimsFormMatchesItsGolden) {
  TWinControl* form = BuildForm(demo::kClaims);
  ASSERT_NE(form, nullptr);
  ExpectMatchesGolden(cx::DumpComponentTreeDetail(*form), "claims.txt");
}

TEST_F(FormsBuild, CasesFormFromItsLayoutMatchesItsGolden) {
  TWinControl* form = BuildForm(demo::kInsuranceCases);
  ASSERT_NE(form, nullptr);
  ExpectMatchesGolden(cx::DumpComponentTreeDetail(*form), "insurance_cases.txt");
}

}  // namespace
}  // namespace forms_test
