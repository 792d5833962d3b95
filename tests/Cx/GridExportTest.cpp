// A grid and a tree list written to .xlsx and read back cell by cell by openpyxl.
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxGridExport.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/Forms.h"
#include "XlsxReadBack.h"
#include "../MemData/MemDataTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

using memdata_test::AppendRow;
using memdata_test::MakeTable;

namespace {

// Exports grids and a tree list to workbooks in a temporary folder and checks what a separate
// reader finds in them. Each export test fills an in-memory table, binds a view to it through a
// data source, exports, and reads the file back as a map. A cell's key is its address and its
// value joins type, content and number format, with a closing b for bold. Keys that start with #
// carry row counts, outline levels and read errors. The remaining tests cover failed writes,
// over-long texts and the translation of display formats.
class TempDir {
 public:
  TempDir() {
    // The process id keeps parallel test processes apart, and the counter keeps apart the folders
    // made within one process.
    path_ = std::filesystem::temp_directory_path() / ("vesk-gridexport-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    // Full owner rights are given back first, since a folder without them could not be emptied.
    // Both calls take an error code, so a failed cleanup does not throw out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Policies of three clients in two regions: a currency column in the platform's default format,
// one kept at "0", a date, a check box, a text that looks like a formula and a hidden column.
struct PoliciesGrid {
  // The table is the first member, so it is destroyed last, after the form that owns the data
  // source and the grid bound to it.
  std::unique_ptr<TdxMemData> table = MakeTable({{u"ID", ftInteger},
                                                 {u"Region", ftString, 20},
                                                 {u"Name", ftString, 40},
                                                 {u"Premium", ftFloat},
                                                 {u"Fee", ftFloat},
                                                 {u"Signed", ftDate},
                                                 {u"Vip", ftBoolean},
                                                 {u"Note", ftString, 40}});
  TForm form{nullptr};
  TDataSource* source = new TDataSource(&form);
  TcxGrid* grid = new TcxGrid(&form);
  TcxGridDBTableView* view = nullptr;

  PoliciesGrid() {
    // The rows alternate between the regions, Алматы, Астана, Алматы, so the grouping has to bring
    // the first and third together. This is the one row with every field filled.
    AppendRow(table.get(), {{u"ID", 1}, {u"Region", String(u"Алматы")}, {u"Name", String(u"=SUM(A1:A2)")},
                            {u"Premium", 1500.5}, {u"Fee", 10.0}, {u"Signed", Variant(EncodeDate(2024, 3, 5))},
                            {u"Vip", true}, {u"Note", String(u"скрыто")}});
    // Signed is left out here and Vip in the next row. Those values stay null, and the expected
    // sheet has no E6 and no F4.
    AppendRow(table.get(), {{u"ID", 2}, {u"Region", String(u"Астана")}, {u"Name", String(u"Петров")},
                            {u"Premium", 200.0}, {u"Fee", 20.7}, {u"Vip", false}});
    AppendRow(table.get(), {{u"ID", 3}, {u"Region", String(u"Алматы")}, {u"Name", String(u"Сидорова")},
                            {u"Premium", -3.25}, {u"Fee", 0.0}, {u"Signed", Variant(EncodeDate(2023, 12, 31))}});
    table->First();
    source->SetDataSet(table.get());
    grid->SetParent(&form);
    TcxGridLevel* level = grid->Levels()->Add();
    view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
    level->SetGridView(view);
    view->DataController()->SetDataSource(source);
    view->DataController()->SetKeyFieldNames(u"ID");
    // Grouping by a column does not take it out of the sheet: Регион is still column A, and its
    // value is repeated in the rows under the group.
    Add(u"Region", u"Регион")->SetGroupIndex(0);
    Add(u"Name", u"Клиент");
    Add(u"Premium", u"Премия")->SetPropertiesClass(&TcxCurrencyEditProperties::StaticClass());
    auto* fee = Add(u"Fee", u"Сбор");
    fee->SetPropertiesClass(&TcxCurrencyEditProperties::StaticClass());
    // The properties object has the currency type only after SetPropertiesClass, so the cast must
    // follow that call.
    static_cast<TcxCurrencyEditProperties*>(fee->Properties())->SetDisplayFormat(u"0");
    Add(u"Signed", u"Подписан");
    Add(u"Vip", u"VIP")->SetPropertiesClass(&TcxCheckBoxProperties::StaticClass());
    Add(u"Note", u"Примечание")->SetVisible(false);
  }

  // Returns the new column so that a caller can go on to group it, hide it or give it an editor in
  // the same statement.
  TcxGridColumn* Add(const String& field, const String& caption) {
    TcxGridColumn* c = view->CreateColumn();
    c->DataBinding()->SetFieldName(field);
    c->SetCaption(caption);
    return c;
  }
};

TEST(CxGridExport, GroupedGridIsWrittenWithTypedCellsAndItsNumberFormats) {
  PoliciesGrid g;
  g.view->DataController()->FullCollapse();
  TempDir dir;
  // The three flags ask, in order, for closed groups to be opened, for all rows and not just the
  // selected ones, and for typed cells in place of shown texts. The last argument is an extension
  // to append, and here the name already has one.
  ExportGridToXLSX(rtl::Utf8ToString(dir.File("полисы.xlsx")), g.grid, true, true, true, u"");
  const auto cells = xlsx_readback::Read(dir.File("полисы.xlsx"));
  // The message is built only when the check fails, so the lookup of #error does not throw when
  // the key is absent.
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  // The whole map is compared, so a cell too many fails the test just as a missing one does. Whole
  // amounts read back as int, as 10.0 does, though the field is a float. The six rows are one of
  // captions, two of groups and three of data.
  const std::map<std::string, std::string> expected = {
      // captions of the visible columns, in bold; the hidden column is left out
      {"A1", "str|Регион|General|b"},
      {"B1", "str|Клиент|General|b"},
      {"C1", "str|Премия|General|b"},
      {"D1", "str|Сбор|General|b"},
      {"E1", "str|Подписан|General|b"},
      {"F1", "str|VIP|General|b"},
      // groups open although the view shows them closed, each with its rows below it
      {"A2", "str|Регион : Алматы|General|b"},
      {"A3", "str|Алматы|General"},
      {"B3", "str|=SUM(A1:A2)|General"},  // a text, never a formula
      {"C3", "float|1500.5|#,##0.00;-#,##0.00"},
      {"D3", "int|10|0"},
      {"E3", "datetime|2024-03-05 00:00:00|dd.mm.yyyy"},
      {"F3", "bool|True|General"},
      {"A4", "str|Алматы|General"},
      {"B4", "str|Сидорова|General"},
      {"C4", "float|-3.25|#,##0.00;-#,##0.00"},
      {"D4", "int|0|0"},
      {"E4", "datetime|2023-12-31 00:00:00|dd.mm.yyyy"},
      {"A5", "str|Регион : Астана|General|b"},
      {"A6", "str|Астана|General"},
      {"B6", "str|Петров|General"},
      {"C6", "int|200|#,##0.00;-#,##0.00"},
      {"D6", "float|20.7|0"},
      {"F6", "bool|False|General"},
      {"#level:3", "1"},
      {"#level:4", "1"},
      {"#level:6", "1"},
      {"#rows", "6"},
  };
  EXPECT_EQ(cells, expected);
  // The export changed nothing the view shows.
  EXPECT_EQ(g.view->ViewData()->RowCount(), 2);
}

TEST(CxGridExport, WithoutTheNativeFormatCellsHoldTheShownTexts) {
  PoliciesGrid g;
  TempDir dir;
  // An extension asked for is appended; a name that has it in another letter case keeps it.
  ExportGridToXLSX(rtl::Utf8ToString(dir.File("texts")), g.grid, true, true, false, u"xlsx");
  const auto cells = xlsx_readback::Read(dir.File("texts.xlsx"));
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  // The shown text has a no-break space between thousands and a decimal comma, following the
  // currency column's default format.
  EXPECT_EQ(cells.at("C3"), "str|1\u00a0500,50|General");
  // As a text the fee is already rounded by its "0" format, so 20.7 becomes 21. The native export
  // keeps 20.7 in the cell and leaves the rounding to the format.
  EXPECT_EQ(cells.at("D6"), "str|21|General");
  EXPECT_EQ(cells.at("E3"), "str|05.03.2024|General");
  EXPECT_EQ(cells.at("B3"), "str|=SUM(A1:A2)|General");
  ExportGridToXLSX(rtl::Utf8ToString(dir.File("Upper.XLSX")), g.grid, true, true, false, u"xlsx");
  EXPECT_TRUE(std::filesystem::exists(dir.File("Upper.XLSX")));
  // The comparison of extensions ignores letter case, so .XLSX counts as present and no second one
  // is added.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Upper.XLSX.xlsx")));
}

TEST(CxGridExport, ClosedGroupsAndUnselectedRowsStayOutWhenAsked) {
  PoliciesGrid g;
  g.view->DataController()->FullCollapse();
  TempDir dir;
  ExportGridToXLSX(rtl::Utf8ToString(dir.File("shown.xlsx")), g.grid, false, true, true, u"");
  auto cells = xlsx_readback::Read(dir.File("shown.xlsx"));
  EXPECT_EQ(cells.at("A2"), "str|Регион : Алматы|General|b");
  EXPECT_EQ(cells.at("A3"), "str|Регион : Астана|General|b");
  // One row of captions and two of closed groups, with no data rows.
  EXPECT_EQ(cells.at("#rows"), "3");

  g.view->DataController()->FullExpand();
  g.view->OptionsSelection()->SetMultiSelect(true);
  // Clears any selection the view already has, so that the record chosen next is the only one.
  g.view->Controller()->ClearSelection();
  // The check on B4 expects Петров, the second row appended to the table. The index therefore
  // counts records in table order, not the rows as grouped on the screen.
  g.view->ViewData()->Records(1)->SetSelected(true);
  ExportGridToXLSX(rtl::Utf8ToString(dir.File("selected.xlsx")), g.grid, true, false, true, u"");
  cells = xlsx_readback::Read(dir.File("selected.xlsx"));
  // The group rows stay, to tell where the chosen rows belong.
  EXPECT_EQ(cells.at("A2"), "str|Регион : Алматы|General|b");
  EXPECT_EQ(cells.at("A3"), "str|Регион : Астана|General|b");
  EXPECT_EQ(cells.at("B4"), "str|Петров|General");
  // Captions, both group rows and the single selected record make four. Алматы keeps its group row
  // although nothing under it is selected.
  EXPECT_EQ(cells.at("#rows"), "4");
}

TEST(CxGridExport, TreeListIsWrittenWholeWithItsLevels) {
  auto table = MakeTable({{u"ID", ftInteger}, {u"Parent_ID", ftInteger}, {u"Name", ftString, 20}, {u"Sum", ftFloat}});
  // A parent of 0 stands for a root and is stored as null below. The rows form a chain of three,
  // Казахстан, Алматы, Медеу, and a second root, Россия.
  const struct {
    int id, parent;
    const char16_t* name;
    double sum;
  } rows[] = {{1, 0, u"Казахстан", 10}, {2, 1, u"Алматы", 4.5}, {3, 2, u"Медеу", 1}, {4, 0, u"Россия", 7}};
  for (const auto& r : rows)
    AppendRow(table.get(), {{u"ID", r.id},
                            {u"Parent_ID", r.parent == 0 ? Variant(Null) : Variant(r.parent)},
                            {u"Name", String(r.name)},
                            {u"Sum", r.sum}});
  TForm form(nullptr);
  auto* source = new TDataSource(&form);
  source->SetDataSet(table.get());
  auto* tree = new TcxDBTreeList(&form);
  tree->SetParent(&form);
  tree->DataController()->SetDataSource(source);
  tree->DataController()->SetKeyField(u"ID");
  tree->DataController()->SetParentField(u"Parent_ID");
  for (const char16_t* field : {u"ID", u"Name", u"Sum"}) {
    TcxTreeListColumn* c = tree->CreateColumn();
    c->DataBinding()->SetFieldName(field);
    c->SetCaption(field);
  }
  // The key column is hidden but still links the nodes. The sheet starts with Name in column A.
  tree->Columns(0)->SetVisible(false);
  tree->Columns(2)->SetPropertiesClass(&TcxCurrencyEditProperties::StaticClass());
  static_cast<TcxCurrencyEditProperties*>(tree->Columns(2)->Properties())->SetDisplayFormat(u"0.00##");
  // The tree is closed before the export, so the nodes below Казахстан reach the file only because
  // the export is asked to open them.
  tree->FullCollapse();
  TempDir dir;
  ExportTreeListToXLSX(rtl::Utf8ToString(dir.File("tree")), tree, true, true, true, u"xlsx");
  const auto cells = xlsx_readback::Read(dir.File("tree.xlsx"));
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  // Only nodes below a root have an outline level: Алматы is at 1 and Медеу at 2, while the roots
  // in rows 2 and 5 have no entry.
  const std::map<std::string, std::string> expected = {
      {"A1", "str|Name|General|b"},     {"B1", "str|Sum|General|b"},   {"A2", "str|Казахстан|General"},
      {"B2", "int|10|0.00##"},          {"A3", "str|Алматы|General"},  {"B3", "float|4.5|0.00##"},
      {"A4", "str|Медеу|General"},      {"B4", "int|1|0.00##"},        {"A5", "str|Россия|General"},
      {"B5", "int|7|0.00##"},           {"#level:3", "1"},             {"#level:4", "2"},
      {"#rows", "5"},
  };
  EXPECT_EQ(cells, expected);
}

TEST(CxGridExport, AFailedWriteSaysWhyAndLeavesTheEarlierFile) {
  PoliciesGrid g;
  TempDir dir;
  const std::string earlier = dir.File("earlier.xlsx");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the export touches the same path.
  std::ofstream(earlier) << "the user's earlier file";
  // The native format has no cell for a value that is not a number; the texts have.
  g.table->First();
  g.table->Edit();
  // Infinity replaces the first policy's amount. Post is needed to store it in the table before
  // the grid is exported.
  g.table->FieldByName(u"Premium")->SetAsFloat(std::numeric_limits<double>::infinity());
  g.table->Post();
  try {
    ExportGridToXLSX(rtl::Utf8ToString(earlier), g.grid, true, true, true, u"");
    FAIL() << "an infinite amount went into a number cell";
  } catch (const EcxGridExportError& e) {
    EXPECT_NE(e.Message().find(u"Не удалось записать файл"), String::npos) << rtl::StringToUtf8(e.Message());
  }
  std::ifstream in(earlier);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's earlier file");
  // The folder must hold the earlier file alone, so a failed export has to remove whatever it
  // wrote beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no work file is left";
  // The same data goes through when cells hold texts, and this time the earlier file may be
  // replaced.
  EXPECT_NO_THROW(ExportGridToXLSX(rtl::Utf8ToString(earlier), g.grid, true, true, false, u""));

  // A folder that cannot be written: a file stands in its place.
  std::ofstream(dir.File("closed")) << "a file";
  EXPECT_THROW(ExportGridToXLSX(rtl::Utf8ToString(dir.File("closed/x.xlsx")), g.grid, true, true, true, u""),
               EcxGridExportError);
}

TEST(CxGridExport, LongTextsAreCutToWhatACellHolds) {
  TempDir dir;
  // Cyrillic letters take two bytes: the cut must fall between characters.
  std::unique_ptr<TdxMemData> t = MakeTable({{u"Text", ftString, 40000}});
  // In UTF-8 the text takes 80000 bytes, far beyond a cell's limit of 32767.
  AppendRow(t.get(), {{u"Text", String(40000, u'ж')}});
  TForm form(nullptr);
  auto* source = new TDataSource(&form);
  source->SetDataSet(t.get());
  auto* grid = new TcxGrid(&form);
  auto* view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  grid->Levels()->Add()->SetGridView(view);
  view->DataController()->SetDataSource(source);
  view->CreateColumn()->DataBinding()->SetFieldName(u"Text");
  ExportGridToXLSX(rtl::Utf8ToString(dir.File("long.xlsx")), grid, true, true, true, u"");
  const auto cells = xlsx_readback::Read(dir.File("long.xlsx"));
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  const std::string& a2 = cells.at("A2");
  EXPECT_EQ(a2.substr(0, 4), "str|");
  // The type mark and the format are stripped before counting characters. 16383 letters of two
  // bytes make 32766 bytes, and the one byte left under the limit cannot hold half a letter.
  EXPECT_EQ(rtl::Utf8ToString(a2.substr(4, a2.size() - 4 - std::string("|General").size())).size(), 16383u);
}

// Text in single quotes moves into double quotes with its content unchanged, so the semicolon in
// 'a;b' does not start a new section. An empty format stays empty.
TEST(CxGridExport, DisplayFormatsBecomeSpreadsheetNumberFormats) {
  const struct {
    const char16_t* display;
    const char* spreadsheet;
  } cases[] = {
      {u"0.00##", "0.00##"},
      {u"0", "0"},
      {u",0.00;-,0.00", "#,##0.00;-#,##0.00"},
      {u"#,##0.00", "#,#####0.00"},
      {u"0.00 'тг'", "0.00 \"тг\""},
      {u"0.00 'a;b'", "0.00 \"a;b\""},
      {u"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cx::SpreadsheetNumberFormat(c.display), c.spreadsheet) << rtl::StringToUtf8(c.display);
}

}  // namespace

// A date kept in a date-time column (a birth date as the server sends it) is written as a date; a
// moment with its time keeps the time.
TEST(CxGridExport, DatesInDateTimeColumnsAreWrittenAsDates) {
  auto table = MakeTable({{u"ID", ftInteger}, {u"Born", ftDateTime}});
  AppendRow(table.get(), {{u"ID", 1}, {u"Born", Variant(EncodeDate(1985, 4, 12))}});
  // The time adds a fraction of a day, about 0.604 for 14:30, while the birth date above is a
  // whole number.
  AppendRow(table.get(), {{u"ID", 2}, {u"Born", Variant(EncodeDate(2024, 3, 5) + EncodeTime(14, 30, 0, 0))}});
  table->First();
  TForm form(nullptr);
  auto* source = new TDataSource(&form);
  source->SetDataSet(table.get());
  auto* grid = new TcxGrid(&form);
  grid->SetParent(&form);
  auto* view = static_cast<TcxGridDBTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  grid->Levels()->Add()->SetGridView(view);
  view->DataController()->SetDataSource(source);
  view->DataController()->SetKeyFieldNames(u"ID");
  TcxGridColumn* born = view->CreateColumn();
  born->DataBinding()->SetFieldName(u"Born");
  born->SetCaption(u"Дата рождения");
  TempDir dir;
  ExportGridToXLSX(rtl::Utf8ToString(dir.File("клиенты.xlsx")), grid, true, true, true, u"");
  const auto cells = xlsx_readback::Read(dir.File("клиенты.xlsx"));
  ASSERT_EQ(cells.count("#error"), 0u) << cells.at("#error");
  EXPECT_EQ(cells.at("A2"), "datetime|1985-04-12 00:00:00|dd.mm.yyyy");
  // Both rows belong to one column, so the number format is chosen for each cell by its value and
  // not once for the column.
  EXPECT_EQ(cells.at("A3"), "datetime|2024-03-05 14:30:00|dd.mm.yyyy hh:mm:ss");
}
