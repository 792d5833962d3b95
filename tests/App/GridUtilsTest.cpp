// Grid columns made from fields, layouts kept in the layout ini, numbered controls in columns, the
// read-only switch and the lookups of parents, tree-list columns and grid views.

#include "App/GridUtils.h"

#include "AppTestSupport.h"
#include "MetadataCatalogue.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MetadataCache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using app_test::U8;

namespace {

struct FieldSpec {
  const char* name;
  TFieldType type;
  bool visible = true;
};

std::unique_ptr<TdxMemData> DataSet(const std::vector<FieldSpec>& specs) {
  auto ds = std::make_unique<TdxMemData>(nullptr);
  for (const FieldSpec& s : specs) {
    TField* f = db::CreateField(s.type, ds.get());
    f->SetFieldName(app_test::S(s.name));
    if (s.type == ftString) f->SetSize(20);
    f->SetVisible(s.visible);
    f->SetDataSet(ds.get());
  }
  ds->Open();
  return ds;
}

// Each column as name[:hidden][:editor format]; then the footer and group summary items.
std::string Dump(TcxGridTableView* view) {
  std::string out;
  for (int i = 0; i < view->ColumnCount(); ++i) {
    TcxGridColumn* c = view->Columns(i);
    out += (i ? " " : "") + U8(c->DataBinding()->FieldName());
    if (!c->Visible()) out += ":hidden";
    if (c->Properties() != nullptr) {
      if (c->Properties()->Is<TcxCurrencyEditProperties>())
        out += ":money " + U8(static_cast<TcxCurrencyEditProperties*>(c->Properties())->DisplayFormat());
      if (c->Properties()->Is<TcxCheckBoxProperties>()) out += ":check";
    }
  }
  const auto items = [](TcxDataSummaryItems* list) {
    std::string s;
    for (int i = 0; i < list->Count(); ++i) {
      TcxGridTableSummaryItem* item = list->Items(i);
      s += std::string(" ") + (item->Kind() == skSum ? "sum" : "count") + "(" + U8(item->FieldName()) + "," +
           U8(item->Format()) + (item->Position() == spGroup ? ",row" : "") + ")";
    }
    return s;
  };
  out += " |footer" + items(view->DataController()->Summary()->FooterSummaryItems());
  out += " |group" + items(view->DataController()->Summary()->DefaultGroupSummaryItems());
  return out;
}

struct GridWorld {
  GridWorld() {
    grid = new TcxGrid(&form);
    grid->SetParent(&form);
    level = grid->Levels()->Add();
  }
  TcxGridTableView* View(bool banded) {
    auto* view = static_cast<TcxGridTableView*>(
        grid->CreateView(banded ? TcxGridDBBandedTableView::StaticClass() : TcxGridDBTableView::StaticClass()));
    level->SetGridView(view);
    return view;
  }
  app_test::UserWorld user;
  TForm form{nullptr};
  TcxGrid* grid;
  TcxGridLevel* level;
};

}  // namespace

TEST(App, GridColumnsFromFields) {
  struct Case {
    const char* what;
    bool banded;
    bool showIds;
    std::vector<FieldSpec> fields;
    const char* columns;
  };
  const Case cases[] = {
      {"ids hide but the second field, amounts and counts sum, the first plain visible column counts",
       false, false,
       {{"CLIENT_ID", ftFloat}, {"CONTRACT_ID", ftFloat}, {"CITY_ID", ftFloat}, {"NAME", ftString},
        {"PREMIUM", ftFloat}, {"UNIT_PRICE", ftFloat}, {"QTY", ftInteger}, {"VIP", ftBoolean}},
       "CLIENT_ID:money 0 NAME PREMIUM:money ,0.00## UNIT_PRICE:money ,0.00## QTY:money 0 VIP:check"
       " |footer count(NAME,кол-во :0) sum(PREMIUM,,0.00##) sum(UNIT_PRICE,,0.00##) sum(QTY,0)"
       " |group count(NAME,кол-во :0,row) sum(PREMIUM,,0.00##) sum(UNIT_PRICE,,0.00##) sum(QTY,0)"},
      {"rates and numbers that name things are formatted, never summed; a damage is money", false, false,
       {{"NAME", ftString}, {"TARIFF_RATE", ftFloat}, {"DISCOUNT_PERCENT", ftFloat}, {"NUMBER_BEG", ftFloat},
        {"BLANKS_COUNT", ftInteger}, {"DECLARED_DAMAGE", ftFloat}},
       "NAME TARIFF_RATE:money ,0.00## DISCOUNT_PERCENT:money ,0.00## NUMBER_BEG:money 0 BLANKS_COUNT:money 0"
       " DECLARED_DAMAGE:money ,0.00##"
       " |footer count(NAME,кол-во :0) sum(BLANKS_COUNT,0) sum(DECLARED_DAMAGE,,0.00##)"
       " |group count(NAME,кол-во :0,row) sum(BLANKS_COUNT,0) sum(DECLARED_DAMAGE,,0.00##)"},
      {"a banded view: PRICE is no money, integers do not sum, QUANTITY floats do; the count is in the group "
       "footer",
       true, false,
       {{"NAME", ftString}, {"UNIT_PRICE", ftFloat}, {"QTY", ftInteger}, {"ITEM_QUANTITY", ftFloat},
        {"TAX", ftFloat}},
       "NAME UNIT_PRICE QTY ITEM_QUANTITY:money 0 TAX:money ,0.00##"
       " |footer count(NAME,кол-во :0) sum(ITEM_QUANTITY,0) sum(TAX,,0.00##)"
       " |group count(NAME,кол-во :0) sum(ITEM_QUANTITY,0) sum(TAX,,0.00##)"},
      {"ids shown to an administrator who asked for them", false, true,
       {{"NAME", ftString}, {"CLIENT_ID", ftFloat}, {"CITY_ID", ftFloat}},
       "NAME CLIENT_ID:money 0 CITY_ID:money 0 |footer count(NAME,кол-во :0) |group count(NAME,кол-во :0,row)"},
      {"numbers named _BOOL (any case) are yes or no: check boxes, not summed; _BOOLEAN is a number", false, false,
       {{"NAME", ftString}, {"IS_VIP_BOOL", ftInteger}, {"active_bool", ftFloat}, {"BIG_BOOL", ftLargeint},
        {"QTY_BOOLEAN", ftInteger}},
       "NAME IS_VIP_BOOL:check active_bool:check BIG_BOOL:check QTY_BOOLEAN:money 0"
       " |footer count(NAME,кол-во :0) sum(QTY_BOOLEAN,0) |group count(NAME,кол-во :0,row) sum(QTY_BOOLEAN,0)"},
      {"a hidden field in the first place keeps its hidden column; the count goes to the first visible one", false, false,
       {{"CODE", ftString, false}, {"NAME", ftString}},
       "CODE:hidden NAME |footer count(NAME,кол-во :0) |group count(NAME,кол-во :0,row)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridWorld w;
    if (c.showIds) app_test::UserWorld::Plant(u"SHOW_IDS", u"1");
    auto ds = DataSet(c.fields);
    TcxGridTableView* view = w.View(c.banded);
    AddFieldsToCXGridView(view, ds.get(), true, 0);  // the hidden record number stays out
    EXPECT_EQ(Dump(view), c.columns);
    EXPECT_EQ(view->Level(), w.level) << "the view is back on its level";
    EXPECT_TRUE(view->OptionsView()->Footer());
    EXPECT_EQ(view->OptionsView()->GroupFooters(), gfAlwaysVisible);
    EXPECT_TRUE(view->OptionsBehavior()->IncSearch());
  }
}

// Ids shown to an administrator who asked for them are told apart from the texts they stand for,
// which the metadata captions alike; an id without such a text keeps its caption.
TEST(App, ShownIdsAreNamedAsIdsBesideTheirTexts) {
  GridWorld w;
  app_test::UserWorld::Plant(u"SHOW_IDS", u"1");
  auto ds = DataSet({{"USER_ID", ftFloat}, {"NAME", ftString}, {"BRANCH_ID", ftFloat}, {"BRANCH", ftString},
                     {"CITY_ID", ftFloat}});
  for (const auto& [field, label] : {std::pair{u"USER_ID", u"Код"}, std::pair{u"NAME", u"Имя"},
                                     std::pair{u"BRANCH_ID", u"Филиал"}, std::pair{u"BRANCH", u"Филиал"},
                                     std::pair{u"CITY_ID", u"Город"}})
    ds->FieldByName(field)->SetDisplayLabel(label);
  TcxGridTableView* view = w.View(false);
  AddFieldsToCXGridView(view, ds.get(), true, 0);
  std::string captions;
  for (int i = 0; i < view->ColumnCount(); ++i) captions += (i ? "|" : "") + U8(view->Columns(i)->Caption());
  EXPECT_EQ(captions, "Код|Имя|Филиал (код)|Филиал|Город");
}

TEST(App, GridColumnsIncrementalSearchWidthsAndPolicyIds) {
  GridWorld w;
  auto tables = metadata_test::MakeTablesTable();
  metadata_test::AddTable(tables.get(), {50, u"POLICIES", u"Полисы", u"POLICY_ID"});
  auto fields = metadata_test::MakeFieldsTable();
  auto refs = metadata_test::MakeReferencesTable();
  auto triggers = metadata_test::MakeTriggersTable();
  auto dirs = metadata_test::MakeDirectoriesTable();
  LoadDBDescription(tables.get(), fields.get(), refs.get(), triggers.get(), dirs.get());

  auto ds = DataSet({{"A", ftString, false}, {"POLICY_ID", ftFloat}, {"GLOBAL_ID", ftFloat}, {"OWNER_ID", ftFloat}});
  TcxGridTableView* view = w.View(false);
  AddFieldsToCXGridView(view, ds.get(), true, 50);
  EXPECT_EQ(Dump(view).substr(0, Dump(view).find(" |")), "A:hidden GLOBAL_ID:money 0");
  EXPECT_EQ(view->OptionsBehavior()->IncSearchItem(), view->Columns(1));
  ClearDBDescription();

  // Eight visible columns keep their widths; seven let the cells grow.
  for (int visible : {7, 8}) {
    SCOPED_TRACE(visible);
    std::vector<FieldSpec> specs;
    static const char* names[] = {"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8"};
    for (int i = 0; i < visible; ++i) specs.push_back({names[i], ftString});
    auto data = DataSet(specs);
    TcxGridTableView* v = w.View(false);
    v->OptionsView()->SetColumnAutoWidth(true);
    v->OptionsCustomize()->SetColumnFiltering(false);
    AddFieldsToCXGridView(v, data.get(), true, 0);
    EXPECT_EQ(v->OptionsView()->ColumnAutoWidth(), visible <= 7);
    EXPECT_EQ(v->OptionsView()->CellAutoHeight(), visible <= 7);
    EXPECT_EQ(v->OptionsCustomize()->ColumnFiltering(), visible <= 7);
  }
}

TEST(App, GridLayoutIsSavedAndRestored) {
  GridWorld w;
  ResetLayoutIniFile();
  auto ds = DataSet({{"NAME", ftString}, {"CITY", ftString}, {"PREMIUM", ftFloat}, {"NOTE", ftString}});
  TcxGridTableView* view = w.View(false);
  AddFieldsToCXGridView(view, ds.get(), true, 0);
  auto* bottom = new TPanel(&w.form);
  bottom->SetName(u"pnlBottom");
  w.form.SetHeight(400);
  bottom->SetHeight(133);

  view->GetColumnByFieldName(u"CITY")->SetGroupIndex(0);
  view->GetColumnByFieldName(u"PREMIUM")->SetSortOrder(soDescending);
  view->GetColumnByFieldName(u"NAME")->SetWidth(210);
  view->GetColumnByFieldName(u"NOTE")->SetIndex(0);  // NOTE NAME CITY PREMIUM
  SaveGridLayout(view, u"Clients");
  TMemIniFile reread(GetLayoutIniFile()->FileName());
  EXPECT_EQ(reread.ReadInteger(u"Clients", u"pnlBottomPercentHeight", -1), 33);
  EXPECT_EQ(reread.ReadInteger(u"Clients", u"NOTE.Index", -1), 0);
  EXPECT_EQ(reread.ReadInteger(u"Clients", u"PREMIUM.SortOrder", -1), 2);

  // A fresh view of the same fields comes back as it was left.
  GridWorld again;
  TcxGridTableView* fresh = again.View(false);
  AddFieldsToCXGridView(fresh, ds.get(), true, 0);
  LoadGridLayout(fresh, u"Clients");
  std::string order;
  for (int i = 0; i < fresh->ColumnCount(); ++i) order += U8(fresh->Columns(i)->DataBinding()->FieldName()) + " ";
  EXPECT_EQ(order, "NOTE NAME CITY PREMIUM ");
  EXPECT_EQ(fresh->GetColumnByFieldName(u"CITY")->GroupIndex(), 0);
  EXPECT_FALSE(fresh->GetColumnByFieldName(u"CITY")->Visible()) << "a grouped column comes back hidden";
  EXPECT_EQ(fresh->GetColumnByFieldName(u"PREMIUM")->SortOrder(), soDescending);
  EXPECT_EQ(fresh->GetColumnByFieldName(u"NAME")->Width(), 210);
  EXPECT_TRUE(fresh->OptionsView()->Footer()) << "switched off only while columns move";
  EXPECT_TRUE(fresh->OptionsCustomize()->ColumnSorting());
}

TEST(App, GridLayoutSurvivesDamagedAndForeignIniFiles) {
  struct Case {
    const char* what;
    const char* ini;
    const char* order;
    const char* logged;
  };
  const Case cases[] = {
      {"positions beyond the columns are ignored", "[G]\nB.Index=3\nA.Index=9\n", "A B C ", "A.Index = 9"},
      {"negative positions are ignored", "[G]\nC.Index=-1\n", "A B C ", "C.Index = -1"},
      {"keys of columns the view lacks", "[G]\nGONE.Width=50\nC.Index=0\n", "C B A ", "нет столбца для ключа GONE.Width"},
      {"values that are no numbers keep the column as it is", "[G]\nA.Width=широко\nA.SortOrder=7\nB.Index=x\n",
       "A B C ", "A.SortOrder = 7"},
      {"bytes that are no ini at all", "\x01\xff\xfe[[[=\n\0\0garbage", "A B C ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GridWorld w;
    ResetLayoutIniFile();
    std::string bytes;
    for (const char* p = c.ini; *p; ++p) {
      if (p[0] == '\\' && p[1] == 'n') { bytes += '\n'; ++p; continue; }
      bytes += *p;
    }
    std::ofstream(app_test::U8(GetLayoutIniFile()->FileName()), std::ios::binary) << bytes;
    ResetLayoutIniFile();
    auto ds = DataSet({{"A", ftString}, {"B", ftString}, {"C", ftString}});
    TcxGridTableView* view = w.View(false);
    AddFieldsToCXGridView(view, ds.get(), true, 0);
    const int width = view->Columns(0)->Width();
    LoadGridLayout(view, u"G");
    std::string order;
    for (int i = 0; i < view->ColumnCount(); ++i) order += U8(view->Columns(i)->DataBinding()->FieldName()) + " ";
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(view->GetColumnByFieldName(u"A")->Width(), width);
    if (c.logged != nullptr) {
      EXPECT_NE(w.user.LogText().find(c.logged), std::string::npos) << w.user.LogText();
    }
  }
  ResetLayoutIniFile();
}

TEST(App, NumberedControlsAreLaidOutInColumns) {
  struct Case {
    const char* what;
    const char16_t* pattern;
    const char16_t* suffix;  // what the controls' names end with
    int containerWidth;
    int cellWidth;
    std::vector<int> hidden;  // numbers of hidden controls
    // left,top,width of each visible control; the container's height
    std::vector<std::array<int, 3>> places;
    int height;
  };
  const Case cases[] = {
      {"five cells of 100 in 250 pixels: two columns of 125, three rows", u"pnl%", u"", 250, 100, {},
       {{0, 0, 125}, {0, 20, 125}, {0, 40, 125}, {125, 0, 125}, {125, 20, 125}}, 65},
      {"a suffix of seven characters is kept whole", u"pnl%_Simple", u"_Simple", 250, 100, {},
       {{0, 0, 125}, {0, 20, 125}, {0, 40, 125}, {125, 0, 125}, {125, 20, 125}}, 65},
      {"a longer suffix is cut to seven", u"pnl%_SimpleX", u"_Simple", 250, 100, {},
       {{0, 0, 125}, {0, 20, 125}, {0, 40, 125}, {125, 0, 125}, {125, 20, 125}}, 65},
      {"hidden controls leave no gap", u"pnl%", u"", 250, 100, {2, 4}, {{0, 0, 125}, {0, 20, 125}, {125, 0, 125}}, 45},
      {"a column wider than a cell and a half is held there", u"pnl%", u"", 290, 100, {},
       {{0, 0, 145}, {0, 20, 145}, {0, 40, 145}, {145, 0, 145}, {145, 20, 145}}, 65},
      {"a container narrower than a cell has one column of the cell's width", u"pnl%", u"", 60, 100, {},
       {{0, 0, 100}, {0, 20, 100}, {0, 40, 100}, {0, 60, 100}, {0, 80, 100}}, 105},
      {"without a cell width the controls keep their widths", u"pnl%", u"", 250, 0, {},
       {{0, 0, 100}, {0, 20, 100}, {0, 40, 100}, {100, 0, 100}, {100, 20, 100}}, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TForm form(nullptr);
    auto* box = new TPanel(&form);
    box->SetParent(&form);
    box->SetWidth(c.containerWidth);
    std::vector<TControl*> controls;
    for (int n = 1; n <= 5; ++n) {
      auto* control = new TPanel(&form);
      control->SetName(u"pnl" + IntToStr(n) + c.suffix);
      control->SetParent(box);
      control->SetBounds(7, 7, 100, 20);
      control->SetVisible(std::find(c.hidden.begin(), c.hidden.end(), n) == c.hidden.end());
      controls.push_back(control);
    }
    form.Show();
    ArrangeNumberedControls(box, c.pattern, c.cellWidth);
    std::vector<std::array<int, 3>> places;
    for (TControl* control : controls)
      if (control->Visible()) places.push_back({control->Left(), control->Top(), control->Width()});
    EXPECT_EQ(places, c.places);
    EXPECT_EQ(box->Height(), c.height);
    EXPECT_TRUE(box->Visible());
  }
  // A hidden form is left alone; no numbered control leaves the container hidden.
  TForm hidden(nullptr);
  auto* box = new TPanel(&hidden);
  ArrangeNumberedControls(box, u"pnl%", 100);
  EXPECT_TRUE(box->Visible());
  hidden.Show();
  ArrangeNumberedControls(box, u"pnl%", 100);
  EXPECT_FALSE(box->Visible());
}

TEST(App, ReadOnlySwitchAndLookups) {
  TForm form(nullptr);
  auto* text = new TcxTextEdit(&form);
  auto* tagged = new TcxSpinEdit(&form);
  tagged->SetTag(5);
  auto* edit = new TEdit(&form);
  auto* label = new TLabel(&form);
  SetPropertiesReadOnly(true, &form, 0);
  EXPECT_TRUE(text->Properties()->ReadOnly());
  EXPECT_TRUE(tagged->Properties()->ReadOnly());
  EXPECT_TRUE(edit->ReadOnly());
  SetPropertiesReadOnly(false, &form, 5);
  EXPECT_TRUE(text->Properties()->ReadOnly()) << "another tag";
  EXPECT_FALSE(tagged->Properties()->ReadOnly());
  (void)label;

  // The nearest parent of a class, from a control or from the mouse.
  form.SetBounds(0, 0, 400, 300);
  auto* scroll = new TScrollBox(&form);
  scroll->SetParent(&form);
  scroll->SetBounds(0, 0, 400, 300);
  auto* grid = new TcxGrid(&form);
  grid->SetParent(scroll);
  grid->SetBounds(10, 10, 200, 100);
  form.Show();
  EXPECT_EQ(FindParentOfClass(grid, u"TScrollBox"), scroll);
  EXPECT_EQ(FindParentOfClass(grid, u"TcxGrid"), grid);
  EXPECT_EQ(FindParentOfClass(scroll, u"TcxGrid"), nullptr);
  EXPECT_EQ(FindParentOfClass(grid, u"TNoSuchClass"), nullptr);
  const TPoint inside = grid->ClientToScreen(Point(5, 5));
  Mouse->SetCursorPos(inside);
  EXPECT_EQ(FindParentOfClass(nullptr, u"TScrollBox"), scroll);
  Mouse->SetCursorPos(Point(5000, 5000));
  EXPECT_EQ(FindParentOfClass(nullptr, u"TScrollBox"), nullptr);

  // Tree-list columns by field name, letter case ignored.
  auto* tree = new TcxDBTreeList(&form);
  TcxTreeListColumn* first = tree->CreateColumn();
  first->DataBinding()->SetFieldName(u"NAME");
  TcxTreeListColumn* second = tree->CreateColumn();
  second->DataBinding()->SetFieldName(u"CITY");
  EXPECT_EQ(FindTreeListColumn(tree, u"city"), second);
  EXPECT_EQ(FindTreeListColumn(tree, u"NONE"), nullptr);
}

TEST(App, EffectsAndViewAndImageLookups) {
  std::vector<int> pauses;
  static std::vector<int>* seen = nullptr;
  seen = &pauses;
  app::SetPause([](int ms) { seen->push_back(ms); });
  TForm form(nullptr);
  form.SetBounds(100, 50, 400, 300);
  auto* pages = new TcxPageControl(&form);
  pages->SetParent(&form);
  pages->SetBounds(0, 0, 400, 300);
  auto* first = new TcxTabSheet(&form);
  first->SetPageControl(pages);
  auto* second = new TcxTabSheet(&form);
  second->SetPageControl(pages);
  auto* edit = new TcxTextEdit(&form);
  edit->SetParent(second);
  edit->SetBounds(10, 20, 120, 21);
  pages->SetActivePage(first);
  form.Show();
  const int formsBefore = Screen->FormCount();
  FlashControlFrame(edit, static_cast<TColor>(255), 3, true, 300);
  EXPECT_EQ(pages->ActivePage(), second) << "the page holding the control comes forward";
  EXPECT_EQ(pauses, std::vector<int>{300});
  EXPECT_EQ(Screen->FormCount(), formsBefore) << "the frame window is gone";

  pauses.clear();
  auto* combo = new TcxLookupComboBox(&form);
  combo->SetParent(second);
  auto* button = new TEdit(&form);
  button->SetParent(second);
  const int controlsBefore = second->ControlCount();
  HighlightLookupCombo(combo, button);
  EXPECT_EQ(pauses, (std::vector<int>{35, 35, 35}));
  EXPECT_TRUE(button->Enabled()) << "given back its state";
  EXPECT_EQ(second->ControlCount(), controlsBefore) << "the rim is gone";
  app::SetPause(nullptr);

  // The view whose keys are those of the grid's active view.
  auto* grid = new TcxGrid(&form);
  auto* detail = static_cast<TcxGridTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  auto* master = static_cast<TcxGridTableView*>(grid->CreateView(TcxGridDBTableView::StaticClass()));
  grid->Levels()->Add()->SetGridView(master);
  master->DataController()->SetKeyFieldNames(u"CLIENT_ID");
  detail->DataController()->SetKeyFieldNames(u"CONTRACT_ID");
  EXPECT_EQ(FindGridViewByKeyFields(grid), master);
  detail->DataController()->SetKeyFieldNames(u"CLIENT_ID");
  EXPECT_EQ(FindGridViewByKeyFields(grid), detail) << "the first view with those keys";
  EXPECT_EQ(FindGridViewByKeyFields(nullptr), nullptr);

  TImageList images(nullptr);
  images.SetSize(16, 16);
  TBitmap picture;
  picture.SetSize(16, 16);
  picture.Fill(clBlue);
  images.Add(&picture);
  TBitmap target;
  target.SetSize(16, 16);
  EXPECT_TRUE(GetImageListBitmap(&images, 0, &target));
  EXPECT_EQ(target.Pixel(3, 3), clBlue);
  TBitmap missing;
  missing.SetSize(16, 16);
  EXPECT_FALSE(GetImageListBitmap(&images, 5, &missing));
  EXPECT_EQ(missing.Pixel(3, 3), static_cast<TColor>(0xFF00FF)) << "the magenta background stays";
}
