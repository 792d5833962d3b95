// The text the double gives a link beside its key, read as the lists show it: a date-and-time of the
// linked record's preview at midnight reads as its date alone; any other moment keeps its time.

#include "server/db/Demo.h"
#include "server/db/SearchRequest.h"

#include "DemoTemplate.h"

#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"

#include <gtest/gtest.h>

namespace {

using namespace serverdb;

TEST(LinkTexts, AMomentAtMidnightReadsAsItsDate) {
  Database db(":memory:");
  DemoOptions options;
  options.now = 45500;
  LoadDemo(db, options);
  const std::int64_t contract = QueryInt(db, "SELECT min(CONTRACT_ID) FROM CONTRACTS WHERE H_BLANK_RANGE_ID IS NOT NULL").value_or(0);
  const std::int64_t history = QueryInt(db, "SELECT H_BLANK_RANGE_ID FROM CONTRACTS WHERE CONTRACT_ID = " + std::to_string(contract)).value_or(0);
  ASSERT_GT(history, 0);
  const struct {
    const char* stored;
    const char16_t* shown;
  } cases[] = {{"2024-08-23 00:00:00", u"от 23.08.2024"}, {"2024-08-23 14:05:09", u"от 23.08.2024 14:05:09"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Statement set(db, "UPDATE H_BLANK_RANGES SET H__DATE = ?1 WHERE H__ID = ?2");
    set.Bind(1, std::string(c.stored)).Bind(2, history).Run();
    TPacker request(nullptr);
    request.AddDouble(u"Search_In_Table_ID", demo::kContracts);
    request.AddInteger(u"CONTRACT_ID_Search_Type", 0);
    request.AddInteger(u"CONTRACT_ID_Search_Data_Type", 6);
    request.AddDouble(u"CONTRACT_ID_Search_Value", static_cast<double>(contract));
    AnsiString reply = GetTableData(db, request, nullptr);
    TdxMemData rows;
    GetDataSetFromPacketText(&reply, &rows, 0, false);
    ASSERT_EQ(rows.RecordCount(), 1);
    const String text = rows.FieldByName(u"H_BLANK_RANGE")->AsString();
    EXPECT_TRUE(text.ends_with(c.shown)) << rtl::StringToUtf8(text);
  }
}

}  // namespace
