// The main menu designer over 5,000 entries of every kind, headless: the window made, its copy of
// the shared menu filled (each row's display text made as it is posted: captions, texts, table
// names looked up, unknown tables and unregistered classes, and a few registered window classes
// made for their captions) and the tree built with the texts of every node read. The floor is
// loading the same rows into a memory table under a tree list alone, built and read the same way,
// in the same run (target: within 2x). Also at a tenth of the entries, the larger printing its
// growth beside the floor's.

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
#include <filesystem>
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

struct World {
  const int items;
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

void MenuDesignerOpen(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  std::unique_ptr<TfrmMenuDesigner> designer;
  std::unique_ptr<TForm> floorForm;
  std::unique_ptr<TdxMemData> floorTable;
  double checksum = 0;
  int shownNodes = 0;
  bench::Paired paired(state);
  const double ratio =
      paired
          .Prepare([&] {
            designer.reset();
            floorForm.reset();
            floorTable.reset();
          })
          .Floor("tree_alone",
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
          });
  benchmark::DoNotOptimize(checksum);
  if (shownNodes != world.items) Fail(state, "the designer's tree lacks entries");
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
