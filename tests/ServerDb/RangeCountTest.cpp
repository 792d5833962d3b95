// A range of blank numbers and the count of its blanks, saved on the demo database: a count above the
// numbers the range holds is refused with a check's message naming both, whichever of the two the
// save changed, and nothing is stored.

#include "server/db/Demo.h"
#include "server/db/SaveRecords.h"
#include "server/db/TriggerCalls.h"

#include "DemoTemplate.h"

#include "Utils/Packet/Packer.h"

#include <gtest/gtest.h>

namespace {

using namespace serverdb;

TEST(RangeCount, ACountAboveTheNumbersOfItsRangeIsRefused) {
  Database db(":memory:");
  DemoOptions options;
  options.now = 45500;
  LoadDemo(db, options);
  SaveContext context;
  context.userId = 1;
  context.now = 45600;
  const struct {
    const char* what;
    const char16_t* end;    // nullptr: not sent
    const char16_t* count;  // nullptr: not sent
    bool refused;
  } cases[] = {
      {"as many blanks as numbers", u"100999", u"1000", false},
      {"one blank more than numbers", u"100999", u"1001", true},
      {"the range made shorter than its count", u"100400", nullptr, true},
      {"fewer blanks than numbers", nullptr, u"10", false},
      {"no count", nullptr, u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    db.Exec("UPDATE BLANK_RANGES SET NUMBER_BEG = 100000, NUMBER_END = 100499, BLANKS_COUNT = 500 WHERE BLANK_RANGE_ID = 4001");
    TPacker p(nullptr);
    p.AddDouble(u"BLANK_RANGE_ID", 4001);
    p.AddDouble(u"Set_In_Table_ID", demo::kBlankRanges);
    if (c.end != nullptr) p.AddString(u"NUMBER_END", c.end);
    if (c.count != nullptr) p.AddString(u"BLANKS_COUNT", c.count);
    std::string refusal;
    try {
      SetTableRecords(db, p, context);
    } catch (const DbError& e) {
      refusal = e.what();
      EXPECT_EQ(e.Code(), kCheckCaptionId);
    }
    EXPECT_EQ(!refusal.empty(), c.refused) << refusal;
    for (const char* word : {"«Количество бланков»", "«Номер по»"})
      EXPECT_EQ(refusal.find(word) != std::string::npos, c.refused) << refusal;
    const std::string stored = [&] {
      Statement s(db, "SELECT CAST(NUMBER_END AS INTEGER) || ' ' || ifnull(BLANKS_COUNT, '') FROM BLANK_RANGES WHERE BLANK_RANGE_ID = 4001");
      return s.Step() ? s.Text(0) : std::string();
    }();
    EXPECT_EQ(stored == "100499 500", c.refused) << stored;
  }
}

}  // namespace
