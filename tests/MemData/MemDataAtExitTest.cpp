#include "MemDataTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace memdata_test;

namespace {

// Made before main, so destroyed at exit after anything made while the program ran: the memory
// bookkeeping of large tables too.
struct TableHeldToTheEnd {
  std::unique_ptr<TdxMemData> table;
} heldToTheEnd;

TEST(MemData, LargeTableInAStaticObjectIsFreedCleanlyAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Enough records for chunks and a record list mapped on their own, past 2 MB each.
        heldToTheEnd.table = MakeTable({{u"ID", ftInteger}, {u"NAME", ftString, 40}});
        TdxMemData& t = *heldToTheEnd.table;
        t.DisableControls();
        for (int i = 0; i < 300000; ++i) {
          t.Append();
          t.Fields()->Fields(1)->SetAsInteger(i);
          t.Fields()->Fields(2)->SetAsString(u"строка");
          t.Post();
        }
        t.EnableControls();
        if (t.RecordCount() != 300000) std::_Exit(2);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
