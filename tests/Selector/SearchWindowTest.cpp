// The search window: its sheets, header switches, button rows, layout and the handlers of the
// window as a whole.

#include "SearchFixture.h"

#include "Platform/Vcl/ComponentDump.h"

namespace selector_test {
namespace {

class Search : public SearchFixture {};

TEST_F(Search, DockedWindowOfClients) {
  TCustomForm* w = OpenDocked(u"CLIENTS");
  ASSERT_NE(w, nullptr);
  std::cout << rtl::StringToUtf8(vcl::DumpComponentTree(*w)) << std::endl;
}

}  // namespace
}  // namespace selector_test
