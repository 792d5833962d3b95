// The demo's cases register over as many cases as two pages take: its total keeps the last case
// with it on its page, never standing alone under the repeated column header.

#include "../Report/ReportTestSupport.h"
#include "Platform/Report/PagePainter.h"
#include "Platform/Vcl/DataModule.h"
#include "server/db/DemoPrintForms.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace report_test;

namespace {

TEST(CaseRegisterPages, TheTotalKeepsTheLastCaseOnItsPage) {
  int twoPages = 0;
  for (int n = 1; n <= 70; ++n) {
    SCOPED_TRACE(n);
    TDataModule module{nullptr};
    TdxMemData* cases = Table(&module, u"dsDATAСлучаи",
                              {{u"CASE_NUMBER", ftString}, {u"REGISTERED_AT", ftString}, {u"CONTRACT_NUMBER", ftString},
                               {u"CLIENT", ftString}, {u"CASE_STATUS", ftString}, {u"DECLARED_DAMAGE", ftFloat},
                               {u"PAYOUT_AMOUNT", ftFloat}});
    TdxMemData* params = Table(&module, u"dsPARAMS", {{u"PERIOD_BEG", ftString}, {u"PERIOD_END", ftString}, {u"UserName", ftString}});
    Add(params, {{u"PERIOD_BEG", String(u"01.01.2024")}, {u"PERIOD_END", String(u"31.12.2024")}, {u"UserName", String(u"admin")}});
    for (int i = 1; i <= n; ++i)
      Add(cases, {{u"CASE_NUMBER", String(u"СС-") + IntToStr(1000 + i)}, {u"REGISTERED_AT", String(u"01.02.2024")},
                  {u"CONTRACT_NUMBER", String(u"ОС 1015")}, {u"CLIENT", String(u"Иванов Иван")},
                  {u"CASE_STATUS", String(u"Зарегистрирован")}, {u"DECLARED_DAMAGE", 1000.0}, {u"PAYOUT_AMOUNT", 0.0}});
    auto* report = new TfrxReport(&module);
    report->LoadFromString(serverdb::demo::CaseRegisterPrintTemplate());
    ASSERT_TRUE(report->PrepareReport());
    frx::TRecordingPainter painter;
    frx::PaintAll(report->PreviewPages()->Document(), painter);
    const auto pages = painter.PageTexts();
    const auto withTotal = std::find_if(pages.begin(), pages.end(), [](const std::vector<String>& texts) {
      return std::any_of(texts.begin(), texts.end(), [](const String& t) { return t.starts_with(u"Всего случаев: "); });
    });
    ASSERT_NE(withTotal, pages.end());
    EXPECT_NE(std::find(withTotal->begin(), withTotal->end(), String(u"СС-") + IntToStr(1000 + n)), withTotal->end())
        << "the last case on the total's page " << (withTotal - pages.begin() + 1);
    if (pages.size() > 1) ++twoPages;
  }
  EXPECT_GT(twoPages, 0) << "some counts take a second page";
}

}  // namespace
