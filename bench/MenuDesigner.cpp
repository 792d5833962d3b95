// The main menu designer over 5,000 entries of every kind, headless: the window made, its copy of
// the shared menu filled (each row's display text made as it is posted: captions, texts, table
// names looked up, unknown tables and unregistered classes, and a few registered window classes
// made for their captions) and the tree built with the texts of every node read. The floor, in the
// same run: the same entries and tables held in an SQLite database in memory, stepped out, each
// entry's display text made (its caption, its text, or its table's caption looked up in a hash
// map), the tree built as each parent's children sorted by their order, and every node's text read
// walking it (support/Floors.h; target: within 2x). The floor leaves out the window and its tree
// control, the window classes made for their captions and UTF-16 texts. The earlier floor, loading
// the same rows into the product's memory table under a tree list alone, is printed beside
// (overhead_vs_tree_alone). The designer's tree must show the floor's nodes: as many, with the same
// texts but for the entries of window classes and of unknown tables, which the floor shows in its
// own words. Also at a tenth of the entries, the larger printing its growth beside the floor's.

#include "support/Floors.h"
#include "support/Sizes.h"

#include "Admin/AdminForms.h"
#include "Admin/MenuDesigner.h"

#include "App/TableForm.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Rtl/Files.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"

#include "Paired.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <unordered_map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kTables = 300;

TField* AddField(TDataSet* ds, TFieldType type, const String& name, int size = 0) {
  TField* f = db::CreateField(type, ds);
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  f->SetDataSet(ds);
  return f;
}

void AddMenuFields(TDataSet* ds) {
  AddField(ds, ftFloat, u"MAIN_MENU_ITEM_ID");
  AddField(ds, ftFloat, u"PARENT_MAIN_MENU_ITEM_ID");
  AddField(ds, ftFloat, u"MENU_ITEM_TYPE_ID");
  AddField(ds, ftString, u"MAIN_MENU_ITEM_VALUE", 100);
  AddField(ds, ftString, u"MAIN_MENU_ITEM_CAPTION", 100);
  AddField(ds, ftString, u"MAIN_MENU_ITEM_CONTEXT", 100);
  AddField(ds, ftInteger, u"ITEM_ORDER_NUMBER");
  AddField(ds, ftBoolean, u"NEED_SPACE_BOOL");
  AddField(ds, ftBoolean, u"SHOW_IN_WEB_BOOL");
}

// An entry of the menu as the floor's database holds it.
struct Entry {
  double id, parent, kind;
  std::string value, caption;
  int order;
};

struct World {
  const int items;
  std::vector<Entry> entries;
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vesk-bench-menu-" + std::to_string(::getpid()));
  std::unique_ptr<TdmMain> dm;

  explicit World(int count) : items(count) {
    std::filesystem::create_directories(folder);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder.string()));
    admin::HoldFormClasses();
    RegisterFormClasses();
    dm = std::make_unique<TdmMain>(nullptr);
    dmMain = dm.get();
    TdxMemData* tables = dm->mddirTABLES;
    tables->Close();
    for (const auto& [name, type, size] : {std::tuple{u"Table_ID", ftFloat, 0}, std::tuple{u"Table_Name", ftString, 100},
                                           std::tuple{u"Table_Caption", ftString, 255}})
      if (tables->FindField(name) == nullptr) AddField(tables, type, name, size);
    tables->Open();
    for (int t = 1; t <= kTables; ++t) {
      tables->Append();
      tables->FieldByName(u"Table_ID")->SetAsFloat(t);
      tables->FieldByName(u"Table_Name")->SetAsString(u"TABLE_" + IntToStr(t));
      tables->FieldByName(u"Table_Caption")->SetAsString(u"Таблица номер " + IntToStr(t));
      tables->Post();
    }
    auto* types = new TdxMemData(dm.get());
    types->SetName(u"mddirMENU_ITEMS_TYPES");
    AddField(types, ftFloat, u"MENU_ITEM_TYPE_ID");
    AddField(types, ftString, u"MENU_ITEM_TYPE", 50);
    types->Open();
    for (int k = 0; k <= 7; ++k) {
      types->Append();
      types->FieldByName(u"MENU_ITEM_TYPE_ID")->SetAsFloat(k);
      types->FieldByName(u"MENU_ITEM_TYPE")->SetAsString(u"Тип " + IntToStr(k));
      types->Post();
    }

    // Sub-menus of 20 entries each, every kind among them.
    TdxMemData* menu = dm->mddirMAIN_MENU_ITEMS;
    menu->Close();
    AddMenuFields(menu);
    menu->Open();
    menu->DisableControls();
    int registeredLeft = 10;
    for (int i = 1; i <= items; ++i) {
      const bool subMenu = i % 20 == 1;
      const double parent = subMenu ? (i > 400 ? double((i - 381) / 20 * 20 + 1) : 0) : double((i - 1) / 20 * 20 + 1);
      const int kind = subMenu ? 2 : 1 + i % 7;
      String value, caption;
      switch (kind) {
        case 3:
          if (i % 3 == 0) caption = u"Окно " + IntToStr(i);
          value = registeredLeft > 0 && caption.empty() ? (--registeredLeft, String(u"TfrmDirectories"))
                                                        : u"TfrmUnknown" + IntToStr(i);
          break;
        case 4:
        case 5: value = IntToStr(i % (kTables + 40) + 1); break;
        case 7: break;
        default:
          value = u"Пункт " + IntToStr(i);
          if (i % 2 == 0) caption = u"Подпись " + IntToStr(i);
          break;
      }
      entries.push_back({double(i), parent, double(kind), rtl::StringToUtf8(value), rtl::StringToUtf8(caption), i % 20 + 1});
      menu->Append();
      menu->FieldByName(u"MAIN_MENU_ITEM_ID")->SetAsFloat(i);
      if (parent > 0) menu->FieldByName(u"PARENT_MAIN_MENU_ITEM_ID")->SetAsFloat(parent);
      menu->FieldByName(u"MENU_ITEM_TYPE_ID")->SetAsFloat(kind);
      menu->FieldByName(u"MAIN_MENU_ITEM_VALUE")->SetAsString(value);
      menu->FieldByName(u"MAIN_MENU_ITEM_CAPTION")->SetAsString(caption);
      menu->FieldByName(u"ITEM_ORDER_NUMBER")->SetAsInteger(i % 20 + 1);
      menu->FieldByName(u"NEED_SPACE_BOOL")->SetAsBoolean(i % 5 == 0);
      menu->Post();
    }
    menu->EnableControls();
  }
  ~World() {
    dmMain = nullptr;
    dm.reset();
    rtl::SetUserDataDir(String());
    std::filesystem::remove_all(folder);
  }
};

// Every node's text of the first column, summed up so that nothing is left unread.
double ReadTree(TcxDBTreeList& tree) {
  double sum = 0;
  const int n = tree.AbsoluteCount();
  for (int i = 0; i < n; ++i) sum += static_cast<double>(tree.AbsoluteItems(i)->Texts(0).size());
  return sum + n;
}

void Fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
  std::fprintf(stderr, "MenuDesigner: %s\n", what);
  std::exit(1);
}

// The floor's database: the same entries, tables and kinds.
void FillFloorDb(const World& world, bench::SqliteMemory& db) {
  db.Exec("CREATE TABLE MENU (ID REAL, PARENT_ID REAL, TYPE_ID REAL, VALUE TEXT, CAPTION TEXT, ORDER_NUMBER INTEGER);"
          "CREATE TABLE TABLES (TABLE_ID REAL, TABLE_NAME TEXT, TABLE_CAPTION TEXT);"
          "CREATE TABLE KINDS (KIND_ID REAL, KIND TEXT); BEGIN");
  bench::SqliteStatement menu(db.Handle(), "INSERT INTO MENU VALUES (?, NULLIF(?, 0), ?, ?, ?, ?)");
  for (const Entry& e : world.entries) {
    menu.Bind(1, e.id).Bind(2, e.parent).Bind(3, e.kind).Bind(4, e.value).Bind(5, e.caption).Bind(6, e.order).Run();
  }
  bench::SqliteStatement tables(db.Handle(), "INSERT INTO TABLES VALUES (?, ?, ?)");
  for (int t = 1; t <= kTables; ++t)
    tables.Bind(1, t).Bind(2, "TABLE_" + std::to_string(t)).Bind(3, "Таблица номер " + std::to_string(t)).Run();
  bench::SqliteStatement kinds(db.Handle(), "INSERT INTO KINDS VALUES (?, ?)");
  for (int k = 0; k <= 7; ++k) kinds.Bind(1, k).Bind(2, "Тип " + std::to_string(k)).Run();
  db.Exec("COMMIT");
}

// The floor's tree: the nodes' texts, each parent's children in their order, every text read.
double FloorTree(const bench::SqliteMemory& db, int& nodes, std::vector<std::string>* texts = nullptr) {
  std::unordered_map<double, std::string> tables, kinds;
  for (bench::SqliteStatement q(db.Handle(), "SELECT TABLE_ID, TABLE_CAPTION FROM TABLES"); q.Step();)
    tables.emplace(q.Double(0), q.Text(1));
  for (bench::SqliteStatement q(db.Handle(), "SELECT KIND_ID, KIND FROM KINDS"); q.Step();) kinds.emplace(q.Double(0), q.Text(1));
  struct Node {
    double id;
    int order;
    std::string text, kind;
  };
  std::vector<Node> all;
  std::unordered_map<double, std::vector<std::size_t>> children;
  for (bench::SqliteStatement q(db.Handle(), "SELECT ID, PARENT_ID, TYPE_ID, VALUE, CAPTION, ORDER_NUMBER FROM MENU");
       q.Step();) {
    const double kind = q.Double(2);
    std::string text(q.Text(4));
    if (text.empty() && (kind == 4 || kind == 5)) {
      const auto table = tables.find(std::strtod(std::string(q.Text(3)).c_str(), nullptr));
      text = table != tables.end() ? table->second : "Таблица не найдена";
    }
    if (text.empty()) text = q.Text(3);
    const auto k = kinds.find(kind);
    children[q.Double(1)].push_back(all.size());
    all.push_back({q.Double(0), static_cast<int>(q.Double(5)), std::move(text), k != kinds.end() ? k->second : std::string()});
  }
  for (auto& [parent, list] : children)
    std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) { return all[a].order < all[b].order; });
  double sum = 0;
  std::vector<double> stack{0};
  while (!stack.empty()) {
    const auto c = children.find(stack.back());
    stack.pop_back();
    if (c == children.end()) continue;
    for (const std::size_t n : c->second) {
      sum += static_cast<double>(all[n].text.size() + all[n].kind.size());
      ++nodes;
      if (texts != nullptr) texts->push_back(all[n].text);
      stack.push_back(all[n].id);
    }
  }
  return sum;
}

void MenuDesignerOpen(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  bench::SqliteMemory floorDb;
  FillFloorDb(world, floorDb);
  int floorNodes = 0;
  std::unique_ptr<TfrmMenuDesigner> designer;
  std::unique_ptr<TForm> floorForm;
  std::unique_ptr<TdxMemData> floorTable;
  double checksum = 0;
  int shownNodes = 0;
  std::vector<std::string> shownTexts;
  bench::Paired paired(state);
  const double ratio =
      paired
          .Prepare([&] {
            designer.reset();
            floorForm.reset();
            floorTable.reset();
          })
          .Floor("sqlite_and_tree",
                 [&] {
                   floorNodes = 0;
                   checksum += FloorTree(floorDb, floorNodes);
                 })
          .OwnFloor("tree_alone",
                 [&] {
                   TdxMemData* menu = world.dm->mddirMAIN_MENU_ITEMS;
                   floorTable = std::make_unique<TdxMemData>(nullptr);
                   AddMenuFields(floorTable.get());
                   AddField(floorTable.get(), ftString, u"Display", 100);
                   floorTable->Open();
                   floorTable->DisableControls();
                   std::vector<std::pair<TField*, TField*>> copied;
                   for (int f = 0; f < floorTable->FieldCount(); ++f)
                     if (TField* from = menu->FindField(floorTable->Fields()->Fields(f)->FieldName()))
                       if (from->FieldKind() == fkData && !SameText(from->FieldName(), u"RecId"))
                         copied.emplace_back(floorTable->Fields()->Fields(f), from);
                   for (int row = 0; row < menu->RecordCount(); ++row) {
                     floorTable->Append();
                     for (const auto& [to, from] : copied) {
                       const Variant v = menu->ReadRowValue(row, from);
                       if (!v.IsNull()) to->SetAsVariant(v);
                     }
                     floorTable->Post();
                   }
                   floorTable->EnableControls();
                   floorForm = std::make_unique<TForm>(nullptr);
                   auto* source = new TDataSource(floorForm.get());
                   source->SetDataSet(floorTable.get());
                   auto* tree = new TcxDBTreeList(floorForm.get());
                   tree->SetParent(floorForm.get());
                   for (const char16_t* field : {u"MAIN_MENU_ITEM_CAPTION", u"MENU_ITEM_TYPE_ID", u"ITEM_ORDER_NUMBER"}) {
                     TcxTreeListColumn* c = tree->CreateColumn();
                     c->DataBinding()->SetFieldName(field);
                     if (String(field) == u"ITEM_ORDER_NUMBER") c->SetSortOrder(soAscending);
                   }
                   tree->DataController()->SetKeyField(u"MAIN_MENU_ITEM_ID");
                   tree->DataController()->SetParentField(u"PARENT_MAIN_MENU_ITEM_ID");
                   tree->DataController()->SetDataSource(source);
                   checksum += ReadTree(*tree);
                 })
          .WarmUp()
          .Run([&] {
            designer = std::make_unique<TfrmMenuDesigner>(nullptr);
            designer->OpenForm();
            shownNodes = designer->dbt->AbsoluteCount();
            checksum += ReadTree(*designer->dbt);
            if (shownTexts.empty())
              for (int i = 0; i < shownNodes; ++i) shownTexts.push_back(rtl::StringToUtf8(designer->dbt->AbsoluteItems(i)->Texts(0)));
          });
  benchmark::DoNotOptimize(checksum);
  if (shownNodes != world.items) Fail(state, "the designer's tree lacks entries");
  if (floorNodes != world.items) Fail(state, "the floor's tree lacks entries");
  {
    std::vector<std::string> floorTexts;
    int nodes = 0;
    FloorTree(floorDb, nodes, &floorTexts);
    // Window classes the floor leaves out: the registered ones show their windows' captions in the
    // tree, the others what the designer says of them.
    std::erase_if(floorTexts, [](const std::string& text) { return text.rfind("Tfrm", 0) == 0 || text == "Таблица не найдена"; });
    std::sort(floorTexts.begin(), floorTexts.end());
    std::sort(shownTexts.begin(), shownTexts.end());
    std::vector<std::string> missing;
    std::set_difference(floorTexts.begin(), floorTexts.end(), shownTexts.begin(), shownTexts.end(), std::back_inserter(missing));
    if (!missing.empty())
      Fail(state, ("the designer's tree lacks " + std::to_string(missing.size()) + " texts the floor shows, «" + missing.front() +
                   "» first")
                      .c_str());
  }
  bench::RecordGrowth(state, "MenuDesignerOpen", world.items, paired.WorkSeconds(), paired.FloorSeconds());
  state.counters["ratio_to_floor"] = ratio;
  // The goal holds at the measured size; the tenth is there for the growth figures.
  if (world.items >= bench::Size(5000, 100)) state.counters["target_ratio"] = 2.0;
  designer.reset();
}

BENCHMARK(MenuDesignerOpen)
    ->Arg(bench::Size(500, 50))
    ->Arg(bench::Size(5000, 100))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(3));

}  // namespace
