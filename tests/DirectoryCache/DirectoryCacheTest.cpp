// The directory cache: which directories a load fetches and which it reads from its files, what
// the files hold afterwards, and how the fields of a directory read from a file are shown.

#include "DynoForms/DirectoryCache.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/DataModule.h"
#include "Utils/Data/MemDataFast.h"

#include "MetadataCatalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace dynoforms;

namespace {

// Builds the table in a temporary and copies columns and rows into one that belongs to the owner.
// The name matters: the tests find the tables again through the owner by it. The caller gets a
// borrowed pointer, since the owner destroys the table.
TdxMemData* OwnedTable(TComponent* owner, const char16_t* name, std::initializer_list<const char*> columns) {
  auto table = metadata_test::MakeMetaTable(columns);
  auto* owned = new TdxMemDataFast(owner);
  owned->SetName(name);
  owned->CopyFromDataSet(table.get());
  return owned;
}

// A server with a few directories: each fetch is counted, and a directory can be made to fail.
class DirectoryCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test runs that go on side by side out of each other's
    // files.
    folder_ = std::filesystem::temp_directory_path() / ("vesk-dircache-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an earlier run under the same process id would be taken for a filled cache.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    dm_ = std::make_unique<TDataModule>(nullptr);
    // The rows cover the routes a load can take: 20, 101 and 102 are fetched and cached, while 1
    // and 106 (the one with link class 3) get no file. The server list below also names 999, which
    // has no row here at all.
    auto* tables = OwnedTable(dm_.get(), u"mddirTABLES", {"Table_ID F", "TABLE_NAME S30", "Link_Object_Class_ID F"});
    metadata_test::AddRow(tables, {{u"Table_ID", 1}, {u"TABLE_NAME", u"TABLES"}, {u"Link_Object_Class_ID", 1}});
    metadata_test::AddRow(tables, {{u"Table_ID", 20}, {u"TABLE_NAME", u"MAIN_MENU_ITEMS"}, {u"Link_Object_Class_ID", 1}});
    metadata_test::AddRow(tables, {{u"Table_ID", 101}, {u"TABLE_NAME", u"CLIENT_TYPES"}, {u"Link_Object_Class_ID", 1}});
    metadata_test::AddRow(tables, {{u"Table_ID", 102}, {u"TABLE_NAME", u"PRODUCTS"}, {u"Link_Object_Class_ID", 1}});
    metadata_test::AddRow(tables, {{u"Table_ID", 106}, {u"TABLE_NAME", u"CLIENTS"}, {u"Link_Object_Class_ID", 3}});
    // Only table 101 has field metadata. Its rows are chosen for the display test: one field is
    // hidden by Visible_Bool and one carries a nonzero Table_ID_Field_ID.
    auto* fields = OwnedTable(dm_.get(), u"mddirTABLES_FIELDS",
                              {"Table_ID F", "Field_Name S30", "Field_Caption S255", "Visible_Bool I",
                               "Table_ID_Field_ID F"});
    metadata_test::AddRow(fields, {{u"Table_ID", 101}, {u"Field_Name", u"CLIENT_TYPE_ID"},
                                   {u"Field_Caption", u"Код"}, {u"Visible_Bool", 1}, {u"Table_ID_Field_ID", 0}});
    metadata_test::AddRow(fields, {{u"Table_ID", 101}, {u"Field_Name", u"CLIENT_TYPE"},
                                   {u"Field_Caption", u"Тип клиента"}, {u"Visible_Bool", 1}, {u"Table_ID_Field_ID", 0}});
    metadata_test::AddRow(fields, {{u"Table_ID", 101}, {u"Field_Name", u"SINCE"},
                                   {u"Field_Caption", u"Действует с"}, {u"Visible_Bool", 1}, {u"Table_ID_Field_ID", 0}});
    metadata_test::AddRow(fields, {{u"Table_ID", 101}, {u"Field_Name", u"OWNER_TABLE"},
                                   {u"Field_Caption", u"Таблица"}, {u"Visible_Bool", 1}, {u"Table_ID_Field_ID", 7}});
    metadata_test::AddRow(fields, {{u"Table_ID", 101}, {u"Field_Name", u"NOTE"},
                                   {u"Field_Caption", u"Прим"}, {u"Visible_Bool", 0}, {u"Table_ID_Field_ID", 0}});

    serverList_ = metadata_test::MakeMetaTable({"Directory_ID F", "Table_ID F", "Changed_At D"});
    // Directory ids equal table ids here, so one number serves for the list, the metadata, the
    // file name and the fetch counter. All entries start with the same change time, which makes
    // any later SetChangedAt stand out.
    for (double id : {1.0, 20.0, 101.0, 102.0, 106.0, 999.0})
      metadata_test::AddRow(serverList_.get(), {{u"Directory_ID", id}, {u"Table_ID", id}, {u"Changed_At", kDay}});
  }
  void TearDown() override {
    dm_.reset();
    std::filesystem::remove_all(folder_);
  }

  // The trailing slash is needed because file names are appended to this string as they are.
  String Folder() const { return rtl::Utf8ToString(folder_.string() + "/"); }
  bool HasFile(const std::string& name) const { return std::filesystem::exists(folder_ / name); }

  void SetChangedAt(double directoryId, TDateTime at) {
    // Being in a helper, a failed assertion returns from the helper alone and the test goes on.
    ASSERT_TRUE(serverList_->Locate(u"Directory_ID", directoryId, {}));
    serverList_->Edit();
    serverList_->FieldByName(u"Changed_At")->SetAsDateTime(at);
    serverList_->Post();
  }

  // Runs one load against the fake server. An id of 0 is the normal load, which decides by the
  // cached list and the files; a positive id reloads that directory alone, and a negative one
  // fetches all that can be fetched. The result is returned unchecked, as some tests expect a
  // failure.
  TDirectoryLoadResult Load(double directoryId = 0) {
    TDirectoryLoad load;
    load.Owner = dm_.get();
    load.DirectoryId = directoryId;
    load.Folder = Folder();
    load.FetchList = [this](TdxMemData* list) { list->CopyFromDataSet(serverList_.get()); };
    load.FetchDirectory = [this](TdxMemData* table, double id) {
      // Counted before the failure check, so a refused fetch shows up as an attempt too.
      ++fetches_[id];
      if (failing_.count(id) != 0) return false;
      // The same two rows are served for every id, so a record count of 2 proves a table was
      // filled but not which directory it came from. UNLISTED and LVL are left out of the metadata
      // on purpose, for the display test.
      auto rows = metadata_test::MakeMetaTable(
          {"CLIENT_TYPE_ID F", "CLIENT_TYPE S50", "SINCE D", "OWNER_TABLE F", "NOTE S20", "UNLISTED S8", "LVL F"});
      metadata_test::AddRow(rows.get(), {{u"CLIENT_TYPE_ID", 1}, {u"CLIENT_TYPE", u"Физическое лицо"}});
      metadata_test::AddRow(rows.get(), {{u"CLIENT_TYPE_ID", 2}, {u"CLIENT_TYPE", u"Юридическое лицо"}});
      table->CopyFromDataSet(rows.get());
      return true;
    };
    return LoadDirectories(load);
  }

  // Gives null when the data module has no component of that name, which the tests use to show
  // that a directory was not loaded.
  TdxMemData* Table(const char16_t* name) const { return dynamic_cast<TdxMemData*>(dm_->FindComponent(name)); }

  static constexpr TDateTime kDay = 45000;
  std::filesystem::path folder_;
  std::unique_ptr<TDataModule> dm_;
  std::unique_ptr<TdxMemData> serverList_;
  // Keyed by directory id. Reading with [] adds a zero entry, so tests that compare the whole map
  // do so without such a read before it, and absence is checked with count.
  std::map<double, int> fetches_;
  std::set<double> failing_;
};

TEST_F(DirectoryCache, SecondLoadReadsFilesAndFetchesOnlyTheMenuAndWhatChanged) {
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  EXPECT_EQ((std::map<double, int>{{20, 1}, {101, 1}, {102, 1}}), fetches_);
  for (const char* file : {"_dirDIRECTORIES.md", "_dir20.md", "_dir101.md", "_dir102.md"}) EXPECT_TRUE(HasFile(file)) << file;
  // Tables of other routes, search-picked tables and a directory of an unknown table get nothing.
  for (const char* file : {"_dir1.md", "_dir106.md", "_dir999.md"}) EXPECT_FALSE(HasFile(file)) << file;
  // Still the five rows from SetUp: had the load fetched this directory, the two server rows would
  // have replaced them.
  EXPECT_EQ(Table(u"mddirTABLES")->RecordCount(), 5);
  EXPECT_EQ(Table(u"mddirCLIENTS"), nullptr);

  // A new process: fresh tables, the same folder.
  fetches_.clear();
  // With the table gone from memory, the rows checked below can only have come from the file, as
  // 101 is not among the fetches of the second load.
  delete Table(u"mddirCLIENT_TYPES");
  SetChangedAt(102, kDay + 1);
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  // 20 is the menu, fetched on each normal load, and 102 is newer on the server by a day. 101 is
  // unchanged and missing from the map.
  EXPECT_EQ((std::map<double, int>{{20, 1}, {102, 1}}), fetches_);
  TdxMemData* fromFile = Table(u"mddirCLIENT_TYPES");
  ASSERT_NE(fromFile, nullptr);
  ASSERT_EQ(fromFile->RecordCount(), 2);
  fromFile->First();
  EXPECT_EQ(fromFile->FieldByName(u"CLIENT_TYPE")->AsString(), u"Физическое лицо");
}

TEST_F(DirectoryCache, FetchDecisionByTheCachedList) {
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  // Reads the list file the load has just written, so the decision is tested against what is
  // really stored. The columns are created from the server list and the table opened before the
  // file is read into it.
  auto cached = std::make_unique<TdxMemData>();
  cached->CreateFieldsFromDataSet(serverList_.get());
  cached->Open();
  cached->LoadFromBinaryFile(Folder() + kDirectoryListFileName);
  // Each row changes one thing against the first, where id, time and file all match. The time is
  // compared by order and not for equality: half a day newer on the server means a fetch, a day
  // older does not. Directory 1 is in the list with the right time, but the load wrote no file for
  // it, and that alone is enough to fetch.
  struct Case {
    const char* what;
    const char16_t* id;
    TDateTime serverChangedAt;
    const char16_t* name;
    bool fetch;
  } cases[] = {
      {"unchanged", u"101", kDay, u"CLIENT_TYPES", false},
      {"server copy newer", u"101", kDay + 0.5, u"CLIENT_TYPES", true},
      {"cached copy newer", u"101", kDay - 1, u"CLIENT_TYPES", false},
      {"menu always", u"20", kDay, u"MAIN_MENU_ITEMS", true},
      {"not in the cached list", u"555", kDay, u"CLIENT_TYPES", true},
      {"listed without a file", u"1", kDay, u"TABLES", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NeedsFetch(cached.get(), c.id, c.serverChangedAt, c.name, Folder()), c.fetch) << c.what;
  auto empty = std::make_unique<TdxMemData>();
  // A table with no columns stands for a cache that was never written: it must answer yes instead
  // of raising on a missing field.
  EXPECT_TRUE(NeedsFetch(empty.get(), u"101", kDay, u"CLIENT_TYPES", Folder()));
}

TEST_F(DirectoryCache, FailedFetchLeavesNoFileSoTheNextLoadAsksAgain) {
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  // The newer time forces a fetch of 101, which the next line makes fail. The good file of the
  // first load is already there at this point.
  SetChangedAt(101, kDay + 1);
  failing_.insert(101);
  fetches_.clear();
  // A directory that did not come fails the load: the program must not go on without it.
  ASSERT_EQ(Load(), TDirectoryLoadResult::Failed);
  EXPECT_EQ(fetches_[101], 1);
  // The older file must be gone as well. Were it kept beside a list with the new time, the next
  // load would take the old rows for current ones.
  EXPECT_FALSE(HasFile("_dir101.md"));
  failing_.clear();
  fetches_.clear();
  // The server time has not moved since the failure, so it is the missing file that makes this
  // load ask again.
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  EXPECT_EQ(fetches_[101], 1);
  EXPECT_TRUE(HasFile("_dir101.md"));
}

TEST_F(DirectoryCache, UnusableFilesAreFetchedAgainAndReplaced) {
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  {
    // A file of no columns, as an earlier failed fetch of the original wrote it.
    auto noColumns = std::make_unique<TdxMemData>();
    // Opened without any field, so the saved file is well formed but describes no columns. The
    // other file is not a table stream at all; both must lead to a fetch and not to an error.
    noColumns->Open();
    noColumns->SaveToBinaryFile(Folder() + u"_dir101.md");
    // The stream is a temporary, closed at the end of the statement, so the bytes are on file
    // before the load reads them.
    std::ofstream(folder_ / "_dir102.md", std::ios::binary | std::ios::trunc) << "garbage, not a stream";
  }
  fetches_.clear();
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  EXPECT_EQ((std::map<double, int>{{20, 1}, {101, 1}, {102, 1}}), fetches_);
  for (const char16_t* name : {u"mddirCLIENT_TYPES", u"mddirPRODUCTS"}) EXPECT_EQ(Table(name)->RecordCount(), 2);
  // The third load shows that the bad files were replaced: with good ones in place just the menu
  // is fetched.
  fetches_.clear();
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  EXPECT_EQ((std::map<double, int>{{20, 1}}), fetches_);
}

// The cache is written without a flush: what a crash can leave under a file's name is never taken
// for the directory.
TEST_F(DirectoryCache, WhatACrashLeavesOfAFileIsFetchedAgain) {
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  const auto path = folder_ / "_dir101.md";
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
  // Keeps the cuts below meaningful: size - 3 cannot wrap around, and a quarter of the file still
  // leaves some bytes.
  ASSERT_GT(size, 16u);
  std::string whole;
  {
    std::ifstream in(path, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"zero-filled", std::string(size, '\0')},
      {"cut in the last row", whole.substr(0, size - 3)},
      {"cut after the header", whole.substr(0, size / 4)},
  };
  // Each pass starts from a good file, because the load of the pass before has rewritten it. That
  // is what the size check at the end secures: the server rows are the same each time, so a
  // complete file has the same length again.
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    fetches_.clear();
    ASSERT_EQ(Load(), TDirectoryLoadResult::Done) << c.what;
    EXPECT_EQ(fetches_[101], 1) << c.what;
    EXPECT_EQ(Table(u"mddirCLIENT_TYPES")->RecordCount(), 2) << c.what;
    EXPECT_EQ(std::filesystem::file_size(path), size) << c.what;
  }
}

TEST_F(DirectoryCache, DamagedListFileMakesEveryDirectoryNew) {
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  // The directory files stay intact. They are fetched all the same, because without a readable
  // list there is no stored time to compare the server's with.
  std::ofstream(folder_ / "_dirDIRECTORIES.md", std::ios::binary | std::ios::trunc) << "Ver\x01\x02";
  fetches_.clear();
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  EXPECT_EQ((std::map<double, int>{{20, 1}, {101, 1}, {102, 1}}), fetches_);
}

TEST_F(DirectoryCache, OneDirectoryReloadFetchesItAndRewritesTheList) {
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  // Removed so that its return can only be the work of the single reload.
  std::filesystem::remove(folder_ / "_dirDIRECTORIES.md");
  fetches_.clear();
  ASSERT_EQ(Load(101), TDirectoryLoadResult::Done);
  // Not even the menu is fetched here: naming one directory leaves the others alone.
  EXPECT_EQ((std::map<double, int>{{101, 1}}), fetches_);
  EXPECT_TRUE(HasFile("_dirDIRECTORIES.md"));
  // A negative id fetches every directory of the list in memory, files or not.
  fetches_.clear();
  ASSERT_EQ(Load(-1), TDirectoryLoadResult::Done);
  EXPECT_EQ((std::map<double, int>{{20, 1}, {101, 1}, {102, 1}}), fetches_);
}

TEST_F(DirectoryCache, EmptyListMeansNoRolesAndWritesNothing) {
  // Delete moves the cursor on to the following row, so the loop needs no Next.
  serverList_->First();
  while (!serverList_->Eof()) serverList_->Delete();
  EXPECT_EQ(Load(), TDirectoryLoadResult::NoRoles);
  // Not even the list file may appear: an empty list must leave no trace that a later load could
  // read as a cache.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  EXPECT_TRUE(fetches_.empty());
}

TEST_F(DirectoryCache, FieldsReadFromAFileAreSetUpForDisplay) {
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  // Without this the table of the first load would stay in memory, and the test might check fields
  // that were set up after a fetch.
  delete Table(u"mddirCLIENT_TYPES");
  fetches_.clear();
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  // Makes sure the file was the source. count is used because [] would add the entry it looks for.
  ASSERT_EQ(fetches_.count(101), 0u);
  TdxMemData* t = Table(u"mddirCLIENT_TYPES");
  ASSERT_NE(t, nullptr);
  // The labels come from the metadata rows of table 101. CLIENT_TYPE takes its width from the
  // column size, 50 cut to 30, while the hidden NOTE, 20 characters in the data, ends at 4, the
  // length of its label. A width of -1 means the width is not checked.
  struct Case {
    const char16_t* field;
    bool visible;
    const char16_t* label;
    int width;
  } cases[] = {
      {u"CLIENT_TYPE_ID", false, u"Код", 3},         // an id stays hidden though the metadata shows it
      {u"CLIENT_TYPE", true, u"Тип клиента", 30},    // size 50: capped at 30
      {u"SINCE", true, u"Действует с", 11},          // date-time: the label's length
      {u"OWNER_TABLE", false, u"Таблица", 7},        // holds a table id for a dynamic link
      {u"NOTE", false, u"Прим", 4},                  // hidden by the metadata
      {u"LVL", false, u"LVL", -1},                   // the tree level
  };
  for (const Case& c : cases) {
    TField* f = t->FieldByName(c.field);
    EXPECT_EQ(f->Visible(), c.visible) << rtl::StringToUtf8(c.field);
    EXPECT_EQ(f->DisplayLabel(), c.label);
    if (c.width >= 0) {
      EXPECT_EQ(f->DisplayWidth(), c.width) << rtl::StringToUtf8(c.field);
    }
  }
  // A field the metadata does not list keeps what the file gave it.
  EXPECT_TRUE(t->FieldByName(u"UNLISTED")->Visible());
  EXPECT_EQ(t->FieldByName(u"UNLISTED")->DisplayLabel(), u"UNLISTED");
}

TEST_F(DirectoryCache, DateAndTimeFieldsShowTenCharacters) {
  // The caption has 20 characters, so a width of 10 shows that neither the label nor its length
  // decides for dates and times.
  auto fields = metadata_test::MakeMetaTable(
      {"Table_ID F", "Field_Name S30", "Field_Caption S255", "Visible_Bool I", "Table_ID_Field_ID F"});
  for (const char16_t* name : {u"D", u"T"})
    metadata_test::AddRow(fields.get(), {{u"Table_ID", 5}, {u"Field_Name", name}, {u"Field_Caption", u"Дата начала действия"},
                                         {u"Visible_Bool", 1}, {u"Table_ID_Field_ID", 0}});
  auto table = std::make_unique<TdxMemData>();
  for (auto [name, type] : {std::pair{u"D", ftDate}, std::pair{u"T", ftTime}}) {
    // The field is owned by the table and joins it through SetDataSet. The table is not opened:
    // the display setup works on the field objects alone.
    TField* f = db::CreateField(type, table.get());
    f->SetFieldName(name);
    f->SetDataSet(table.get());
  }
  SetupDirectoryFields(table.get(), fields.get(), 5);
  EXPECT_EQ(table->FieldByName(u"D")->DisplayWidth(), 10);
  EXPECT_EQ(table->FieldByName(u"T")->DisplayWidth(), 10);
}

// The directory load finds each field among its own table's rows of the metadata, gathered once;
// every field must come out as a search of the whole metadata sets it up, the cursor included.
TEST_F(DirectoryCache, FieldsFoundAmongTheirTablesRowsAsBySearchingAll) {
  auto fields = metadata_test::MakeMetaTable(
      {"Table_ID F", "Field_Name S12", "Field_Caption S255", "Visible_Bool I", "Table_ID_Field_ID F"});
  const String longName = u"TWELVE_CHARSX";  // one more than the column holds
  // The row order matters. Table 5 is split by rows of table 6, so gathering must not stop at the
  // first break, and its second A must not replace the first. The table is a Variant to allow a
  // row with a null id.
  struct Row {
    Variant table;
    const char16_t* name;
    const char16_t* caption;
  } rows[] = {
      {5, u"A", u"first A"},
      {6, u"B", u"B of another table"},
      {6, u"A", u"A of another table"},
      {5, u"B", u"B in a later run of its table"},
      {5, u"A", u"second A: the first one wins"},
      {Null, u"C", u"C of no table"},
      {5, u"lower", u"a name in another case"},
      {5, u"TWELVE_CHARS", u"what a search cuts a longer name to"},
      {5, u"ПОЛЕ", u"a Cyrillic name"},
      {5, u"", u"an empty name"},
  };
  for (const Row& r : rows)
    metadata_test::AddRow(fields.get(), {{u"Table_ID", r.table}, {u"Field_Name", String(r.name)},
                                         {u"Field_Caption", String(r.caption)}, {u"Visible_Bool", 1},
                                         {u"Table_ID_Field_ID", 0}});
  // Gives a fresh table with the same fields in the same order each time, because the setup
  // changes the fields. The fixed order also allows comparing them by index below.
  const auto directory = [&] {
    auto table = std::make_unique<TdxMemData>();
    for (const String& name : {String(u"A"), String(u"B"), String(u"C"), String(u"LOWER"), longName, String(u"ПОЛЕ"),
                               String(u"MISSING"), String(u"LVL")}) {
      TField* f = db::CreateField(ftString, table.get());
      f->SetFieldName(name);
      f->SetSize(20);
      f->SetDataSet(table.get());
    }
    return table;
  };
  // 7 has no rows, and 5.5 checks that an id is not cut to 5 and matched with that table's rows.
  for (const double tableId : {5.0, 6.0, 7.0, 5.5}) {
    SCOPED_TRACE(tableId);
    auto searched = directory();
    // The cursor is put back to the first row before each variant, so the positions compared
    // afterwards have the same start.
    fields->First();
    SetupDirectoryFields(searched.get(), fields.get(), tableId);
    // A search moves the metadata cursor. Its final row is noted here, and the gathered variants
    // must leave the cursor on the same one.
    const int searchedRow = fields->RecNo();
    auto gathered = directory();
    fields->First();
    const TTableFieldRows fieldRows(fields.get());
    SetupDirectoryFields(gathered.get(), fields.get(), tableId, fieldRows);
    EXPECT_EQ(fields->RecNo(), searchedRow);
    // Gathered for some tables only (another one's fields are searched for).
    auto some = directory();
    fields->First();
    // The list holds a duplicate and an id without rows on purpose. Tables 5 and 7 are not in it,
    // so their fields go through the ordinary search.
    const TTableFieldRows someRows(fields.get(), {6, 5.5, 6});
    SetupDirectoryFields(some.get(), fields.get(), tableId, someRows);
    EXPECT_EQ(fields->RecNo(), searchedRow);
    for (int i = 0; i < searched->FieldCount(); ++i) {
      TField* s = searched->Fields()->Fields(i);
      SCOPED_TRACE(rtl::StringToUtf8(s->FieldName()));
      for (TField* g : {gathered->Fields()->Fields(i), some->Fields()->Fields(i)}) {
        EXPECT_EQ(g->DisplayLabel(), s->DisplayLabel());
        EXPECT_EQ(g->Visible(), s->Visible());
        EXPECT_EQ(g->DisplayWidth(), s->DisplayWidth());
      }
    }
    // The comparison above would also pass if all variants were wrong in the same way, so the
    // expected labels are spelled out for table 5. LOWER and C keep their own names: the match
    // respects case, and a row with a null table belongs to no table.
    if (tableId == 5.0) {
      // The cases mean what they say.
      EXPECT_EQ(gathered->FieldByName(u"A")->DisplayLabel(), u"first A");
      EXPECT_EQ(gathered->FieldByName(u"B")->DisplayLabel(), u"B in a later run of its table");
      EXPECT_EQ(gathered->FieldByName(longName)->DisplayLabel(), u"what a search cuts a longer name to");
      EXPECT_EQ(gathered->FieldByName(u"ПОЛЕ")->DisplayLabel(), u"a Cyrillic name");
      EXPECT_EQ(gathered->FieldByName(u"LOWER")->DisplayLabel(), u"LOWER");
      EXPECT_EQ(gathered->FieldByName(u"C")->DisplayLabel(), u"C");
    }
  }
  // What is not a memory table is searched as before.
  EXPECT_EQ(TTableFieldRows(nullptr).Find(5, u"A"), TTableFieldRows::kAskLocate);
  // Three answers are told apart: a row index counted from 0 (A of table 6 is the third row, so
  // 2), -1 for a gathered table that lacks the field, and kAskLocate for a table that was not
  // gathered, where the caller has to search.
  const TTableFieldRows sixOnly(fields.get(), {6});
  EXPECT_EQ(sixOnly.Find(6, u"A"), 2);
  EXPECT_EQ(sixOnly.Find(6, u"C"), -1);
  EXPECT_EQ(sixOnly.Find(5, u"A"), TTableFieldRows::kAskLocate);
}

}  // namespace

TEST_F(DirectoryCache, AFailedWriteLeavesNoHalfFile) {
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  // Reads a file whole, so that files are compared byte by byte and not just by size.
  auto bytes = [this](const std::string& name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::map<std::string, std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    before[entry.path().filename().string()] = bytes(entry.path().filename().string());
  // The disk fills up (or the program dies) in the middle of the next save.
  rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Only the soft limit is lowered. The hard one stays, which lets the process raise the limit
  // back afterwards. A write that would take a file past 64 bytes then fails partway, as on a full
  // disk.
  rlimit small = old;
  small.rlim_cur = 64;
  // By default this signal ends the process. Ignored, it lets the write return an error that the
  // program can handle.
  const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The load may raise or return a failure; the test accepts either. Catching the exception here
  // lets the limit and the signal handler be restored before anything else is written.
  try {
    Load();
  } catch (const Exception&) {
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSignal);
  // Every file is the one before or none: never the start of a new one.
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    const std::string name = entry.path().filename().string();
    // A name not seen before would be a temporary file left behind by the broken save. A file that
    // has vanished is allowed, since the next load fetches it again.
    ASSERT_TRUE(before.count(name)) << "left beside: " << name;
    EXPECT_EQ(bytes(name), before[name]) << name;
  }
  fetches_.clear();
  // With the limit lifted the cache must recover by itself, whatever the broken save left or
  // removed.
  ASSERT_EQ(Load(), TDirectoryLoadResult::Done);
  EXPECT_EQ(Table(u"mddirCLIENT_TYPES")->RecordCount(), 2);
}
