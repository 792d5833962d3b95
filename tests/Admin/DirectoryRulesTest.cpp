// What the double refuses and what it removes along when the administration windows delete
// directory rows or save texts: each case on a fresh demo database, in process.

#include "server/db/Demo.h"

#include "DemoTemplate.h"
#include "server/db/QueryError.h"
#include "server/db/SaveRecords.h"
#include "server/db/Sqlite.h"

#include "Utils/Packet/Packer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Every call builds a separate in-memory database that vanishes with its pointer, so the rows one
// case deletes are there again for the next. The fixed value of now equals the one in the test's
// save context.
std::unique_ptr<serverdb::Database> FreshDemo() {
  auto db = std::make_unique<serverdb::Database>(":memory:");
  serverdb::DemoOptions options;
  options.now = 45500;
  options.hashRounds = 1;
  LoadDemo(*db, options);
  return db;
}

// Reads the first column of the first row only. No row gives -1, which a count can never return.
std::int64_t Number(serverdb::Database& db, const std::string& sql) {
  serverdb::Statement s(db, sql);
  return s.Step() ? s.Int64(0) : -1;
}

// Finds the directory through its table's name, so the cases need no fixed directory ids. The name
// is joined into the SQL text, so pass plain literals only. A table without a directory gives -1.
std::int64_t DirectoryOf(serverdb::Database& db, const char* table) {
  return Number(db, std::string("SELECT d.DIRECTORY_ID FROM DIRECTORIES d JOIN TABLES t ON t.TABLE_ID = d.TABLE_ID "
                                "WHERE t.TABLE_NAME = '") + table + "'");
}

// Each case fills a packet, runs one of three server calls on it, and then checks the exception,
// the row counts and its own query.
TEST(AdminDirectoryRules, DeletesAndSavesTheDoubleRefusesOrCarriesAlong) {
  const serverdb::SaveContext context{1, 45500, nullptr};
  struct Case {
    const char* what;
    // Prepares the database; returns the request.
    std::function<void(serverdb::Database&, TPacker&)> request;
    bool directoryItem;  // DelDirectoryItem, else DelTableRecord; a save when save is set
    bool save;
    bool refused;
    const char* check;  // a count that must be 0 afterwards (empty: none)
  } cases[] = {
      {"a menu entry with children",
       [](serverdb::Database& db, TPacker& p) {
         // Entry 9 has children in the demo, and the refusal depends on that.
         p.AddDouble(u"Main_Menu_Item_ID", 9);
         p.AddDouble(u"Directory_ID", static_cast<double>(DirectoryOf(db, "MAIN_MENU_ITEMS")));
       },
       true, false, true, ""},
      {"a menu entry without children, with its role rows",
       [](serverdb::Database& db, TPacker& p) {
         // The check returns two rows, one for the role rights and one for the entry itself, and
         // both counts must be 0.
         p.AddDouble(u"Main_Menu_Item_ID", 31);
         p.AddDouble(u"Directory_ID", static_cast<double>(DirectoryOf(db, "MAIN_MENU_ITEMS")));
       },
       true, false, false,
       "SELECT count(*) FROM ROLES_MENU_ACCESS WHERE MAIN_MENU_ITEM_ID = 31 UNION ALL "
       "SELECT count(*) FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_ID = 31"},
      {"a settlement with children",
       [](serverdb::Database& db, TPacker& p) {
         p.AddDouble(u"Settlement_ID", 6);
         p.AddDouble(u"Directory_ID", static_cast<double>(DirectoryOf(db, "SETTLEMENTS")));
       },
       true, false, true, ""},
      {"a settlement without children",
       [](serverdb::Database& db, TPacker& p) {
         // The demo row 6 is refused in the case above, so a childless row is added here. The
         // insert names no columns and depends on their order in SETTLEMENTS.
         db.Exec("INSERT INTO SETTLEMENTS VALUES (900, 6, 'Новый')");
         p.AddDouble(u"Settlement_ID", 900);
         p.AddDouble(u"Directory_ID", static_cast<double>(DirectoryOf(db, "SETTLEMENTS")));
       },
       true, false, false, "SELECT count(*) FROM SETTLEMENTS WHERE SETTLEMENT_ID = 900"},
      {"a system directory",
       [](serverdb::Database& db, TPacker& p) {
         p.AddDouble(u"Del_In_Table_ID", static_cast<double>(Number(db, "SELECT TABLE_ID FROM TABLES WHERE "
                                                                          "TABLE_NAME = 'DIRECTORIES'")));
         // Here Directory_ID is the key of the row to delete, and Del_In_Table_ID names its table.
         // In the directory item cases Directory_ID instead says which directory the item belongs
         // to.
         p.AddDouble(u"Directory_ID", static_cast<double>(DirectoryOf(db, "SETTLEMENTS")));
       },
       false, false, true, ""},
      {"a user directory",
       [](serverdb::Database& db, TPacker& p) {
         // Type 4 is what makes this a user directory, which may be deleted.
         db.Exec("INSERT INTO DIRECTORIES (DIRECTORY_ID, TABLE_ID, DIRECTORY_TYPE_ID) VALUES (900, 34, 4)");
         p.AddDouble(u"Del_In_Table_ID", static_cast<double>(Number(db, "SELECT TABLE_ID FROM TABLES WHERE "
                                                                          "TABLE_NAME = 'DIRECTORIES'")));
         p.AddDouble(u"Directory_ID", 900);
       },
       false, false, false, "SELECT count(*) FROM DIRECTORIES WHERE DIRECTORY_ID = 900"},
      {"a settlement name longer than its column",
       [](serverdb::Database& db, TPacker& p) {
         p.AddDouble(u"Settlement_ID", 7);
         // One character over the limit, while the next case shows that 255 fit. Looking for
         // anything above 200 also catches a name that was cut short and stored instead of
         // refused.
         p.AddString(u"Settlement", String(256, u'Я'));
         p.AddDouble(u"Directory_ID", static_cast<double>(DirectoryOf(db, "SETTLEMENTS")));
       },
       true, true, true, "SELECT count(*) FROM SETTLEMENTS WHERE length(SETTLEMENT) > 200"},
      {"a settlement name that fits",
       [](serverdb::Database& db, TPacker& p) {
         p.AddDouble(u"Settlement_ID", 7);
         // Each of these letters takes two bytes in UTF-8, 510 in all, so the limit counts
         // characters and not bytes. The check finds the row if the name was stored at any other
         // length.
         p.AddString(u"Settlement", String(255, u'Я'));
         p.AddDouble(u"Directory_ID", static_cast<double>(DirectoryOf(db, "SETTLEMENTS")));
       },
       true, true, false, "SELECT count(*) FROM SETTLEMENTS WHERE SETTLEMENT_ID = 7 AND length(SETTLEMENT) <> 255"},
      {"a menu value longer than its column",
       [](serverdb::Database& db, TPacker& p) {
         p.AddDouble(u"Main_Menu_Item_ID", 31);
         // The check makes sure that the refused save left the entry's old text in place.
         p.AddString(u"Main_Menu_Item_Value", String(101, u'x'));
         p.AddDouble(u"Directory_ID", static_cast<double>(DirectoryOf(db, "MAIN_MENU_ITEMS")));
       },
       true, true, true, "SELECT count(*) FROM MAIN_MENU_ITEMS WHERE MAIN_MENU_ITEM_VALUE <> 'Выход'  AND "
                         "MAIN_MENU_ITEM_ID = 31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = FreshDemo();
    const std::int64_t before = Number(*db, "SELECT (SELECT count(*) FROM MAIN_MENU_ITEMS) + (SELECT count(*) FROM "
                                            "SETTLEMENTS) + (SELECT count(*) FROM DIRECTORIES)");
    // The packer is given the address of this string, so the string is declared first and outlives
    // it.
    AnsiString text;
    TPacker p(&text);
    c.request(*db, p);
    // Counted after the request is built, because a request may insert rows of its own, as the two
    // cases with id 900 do.
    const std::int64_t prepared = Number(*db, "SELECT (SELECT count(*) FROM MAIN_MENU_ITEMS) + (SELECT count(*) "
                                              "FROM SETTLEMENTS) + (SELECT count(*) FROM DIRECTORIES)");
    auto run = [&] {
      // The save flag has to be tested first: the save cases set directoryItem too and would
      // otherwise run a delete.
      if (c.save)
        serverdb::SetDirectoryItems(*db, p, context);
      else if (c.directoryItem)
        serverdb::DelDirectoryItem(*db, p, context);
      else
        serverdb::DelTableRecord(*db, p, context);
    };
    // A refusal must throw DbError and leave the total of the three tables as it was after the
    // preparation.
    if (c.refused) {
      EXPECT_THROW(run(), serverdb::DbError);
      EXPECT_EQ(Number(*db, "SELECT (SELECT count(*) FROM MAIN_MENU_ITEMS) + (SELECT count(*) FROM SETTLEMENTS) + "
                            "(SELECT count(*) FROM DIRECTORIES)"),
                prepared)
          << "nothing removed";
    } else {
      EXPECT_NO_THROW(run());
    }
    (void)before;
    // An empty query starts with the terminating zero and is skipped. Otherwise every row it
    // returns must be 0, which lets one case check several tables.
    if (*c.check != 0) {
      serverdb::Statement s(*db, c.check);
      while (s.Step()) EXPECT_EQ(s.Int64(0), 0) << c.check;
    }
  }
}

}  // namespace
