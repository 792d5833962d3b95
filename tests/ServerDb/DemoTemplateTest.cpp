// The demo templates the fixtures copy: a copy holds what a demo made afresh holds, each set of
// options has a template of its own, and every copy belongs to its test alone.

#include "DemoTemplate.h"

#include "server/db/Users.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace serverdb;
namespace fs = std::filesystem;

serverdb::DemoOptions Options() {
  serverdb::DemoOptions o;
  o.password = u"демо";
  o.now = 45500;
  return o;
}

// Every table's rows as text, sorted, the password columns (salted anew each time) left out; and the
// schema under "sqlite_master".
std::map<std::string, std::multiset<std::string>> Contents(Database& db) {
  std::map<std::string, std::multiset<std::string>> out;
  std::vector<std::string> tables;
  {
    Statement st(db, "SELECT type, name, sql FROM sqlite_master");
    while (st.Step()) {
      out["sqlite_master"].insert(st.Text(0) + " " + st.Text(1) + " " + (st.IsNull(2) ? "" : st.Text(2)));
      if (st.Text(0) == "table") tables.push_back(st.Text(1));
    }
  }
  for (const std::string& table : tables) {
    Statement st(db, "SELECT * FROM \"" + table + "\"");
    auto& rows = out[table];
    while (st.Step()) {
      std::string row;
      for (int c = 0; c < st.ColumnCount(); ++c) {
        const std::string name = st.ColumnName(c);
        if (name == "PASSWORD_HASH" || name == "PASSWORD_SALT") continue;
        row += std::to_string(st.ColumnType(c)) + ":" + (st.IsNull(c) ? "" : st.Blob(c)) + "|";
      }
      rows.insert(row);
    }
  }
  return out;
}

TEST(DemoTemplate, ACopyHoldsWhatAFreshDemoHolds) {
  Database fresh(":memory:"), copy(":memory:");
  CreateDemoDatabase(fresh, Options());
  LoadDemo(copy, Options());
  const auto expected = Contents(fresh);
  const auto actual = Contents(copy);
  ASSERT_GT(expected.size(), 50u);
  for (const auto& [table, rows] : expected) {
    SCOPED_TRACE(table);
    const auto found = actual.find(table);
    ASSERT_NE(found, actual.end());
    EXPECT_EQ(found->second.size(), rows.size());
    EXPECT_TRUE(found->second == rows);
  }
  EXPECT_EQ(actual.size(), expected.size());
  // The hashes differ in salt and rounds, not in what they accept.
  for (const char16_t* user : {u"admin", u"ivanova", u"petrov", u"sidorov"}) {
    SCOPED_TRACE(rtl::StringToUtf8(user));
    EXPECT_EQ(CheckPassword(copy, user, u"демо", u"", 45500), CheckPassword(fresh, user, u"демо", u"", 45500));
    EXPECT_THROW(CheckPassword(copy, user, u"демо ", u"", 45500), ESecurityRefusal);
  }
}

TEST(DemoTemplate, EachSetOfOptionsHasATemplateOfItsOwn) {
  struct Case {
    const char* what;
    std::function<void(DemoOptions&)> change;
  };
  const Case cases[] = {
      {"as they are", [](DemoOptions&) {}},
      {"another password", [](DemoOptions& o) { o.password = u"демо2"; }},
      {"a user's own password", [](DemoOptions& o) { o.passwords[u"admin"] = u"демо"; }},
      {"another user's own password", [](DemoOptions& o) { o.passwords[u"petrov"] = u"демо"; }},
      {"another day", [](DemoOptions& o) { o.now += 1; }},
      {"another work factor", [](DemoOptions& o) { o.hashRounds = 10; }},
  };
  std::map<std::string, std::string> names;
  for (const Case& c : cases) {
    DemoOptions options = Options();
    c.change(options);
    const std::string name = demo_template::FileName(options);
    EXPECT_EQ(name, demo_template::FileName(options)) << c.what;
    const auto [at, fresh] = names.emplace(name, c.what);
    EXPECT_TRUE(fresh) << c.what << " shares the template of " << at->second;
  }
}

TEST(DemoTemplate, EveryCopyIsItsTestsOwn) {
  const auto count = [](Database& db) { return QueryInt(db, "SELECT count(*) FROM CLIENTS").value_or(-1); };
  Database first(":memory:");
  LoadDemo(first, Options());
  const std::int64_t clients = count(first);
  ASSERT_GT(clients, 0);
  first.Exec("DELETE FROM CLIENTS");
  // A database that holds something already is refused, as CreateDemoDatabase refuses it.
  EXPECT_THROW(LoadDemo(first, Options()), ESqliteError);

  const fs::path folder = fs::temp_directory_path() / ("vesk-demo-template-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string file = (folder / "server.db").string();
  CopyDemoTo(file, Options());
  {
    Database shared(file);
    EXPECT_EQ(count(shared), clients);
    shared.Exec("DELETE FROM CLIENTS");
  }
  Database second(":memory:");
  LoadDemo(second, Options());
  EXPECT_EQ(count(second), clients);

  // Made once in a folder: a second request finds the same file untouched.
  const fs::path made = demo_template::Make(folder, Options());
  ASSERT_FALSE(made.empty());
  const auto written = fs::last_write_time(made);
  EXPECT_EQ(demo_template::Make(folder, Options()), made);
  EXPECT_EQ(fs::last_write_time(made), written);
  int templates = 0;
  for (const auto& entry : fs::directory_iterator(folder)) templates += entry.path().filename().string().rfind("demo-", 0) == 0;
  EXPECT_EQ(templates, 1) << "a half-made copy was left behind";
  fs::remove_all(folder);
}

}  // namespace
