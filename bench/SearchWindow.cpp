// The search window of a table of 300 fields, both sheets built and shown through the Qt backend
// (offscreen unless QT_QPA_PLATFORM says otherwise) and settled as the event loop would (posted
// events delivered, painted), against the same window's controls made as Qt's own widgets directly,
// with the same names, parents, places and texts, in a shown and settled window (support/QtFloor.h;
// target: within 3x). Headless (qt:0), where the product makes no widget, the floor makes the same
// controls as Qt's objects alone: named, parented, their texts and places as properties. The floors
// leave out the metadata read for each field, the editors' events and the search history. After
// the loop the window is built again and compared with the floor's widgets or objects (names,
// texts, places; shown, each control has a widget of its name). Creating the same controls of the
// product's component model directly, our own code, is printed beside (overhead_vs_direct_controls).
// And the request of its 300 switched-on rows, each with a value (BuildSearchPacket, then the
// packet's text, as it goes to the server), against the same text made by string appends, the
// values' texts in Base64 by OpenSSL (support/Floors.h; target: within 3x); both texts must be the
// same, byte for byte. That floor leaves out what the request reads from the window: each row's
// switch, kind and editors found by name and their values taken and checked. Adding the same typed
// parameters to the product's packet and writing it, our own code, is printed beside
// (overhead_vs_typed_adds).
// Each also at 30 fields, the larger printing its growth beside the floor's (RecordGrowth).

#include "support/Sizes.h"
#include "Selector/Selector.h"

#include "App/GridUtils.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Qt/QtBackend.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

#include "Paired.h"
#include "support/Floors.h"
#include "support/QtFloor.h"

#include "MetadataCatalogue.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace metadata_test;

// The fields of the table: each benchmark sets it from its argument before it builds its world.
int fieldCount = 300;
constexpr double kTable = 1;
// The data types of the fields in turn: text, date, integer, number, yes/no.
constexpr int kTypes[] = {1, 3, 5, 6, 7};

String FieldName(int i) { return u"FIELD_" + IntToStr(i); }
int TypeOf(int i) { return kTypes[i % 5]; }

struct World {
  std::unique_ptr<TdxMemData> tables = MakeTablesTable();
  std::unique_ptr<TdxMemData> fields = MakeFieldsTable();
  std::unique_ptr<TdxMemData> references = MakeReferencesTable();
  std::unique_ptr<TdxMemData> triggers = MakeTriggersTable();
  std::unique_ptr<TdxMemData> directories = MakeDirectoriesTable();
  std::unique_ptr<TdxMemData> empty;
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vesk-bench-search-" + std::to_string(::getpid()));
  std::unique_ptr<TdmMain> module;
  std::unique_ptr<TForm> main = std::make_unique<TForm>(nullptr);
  TPanel* host = nullptr;

  World() {
    std::filesystem::create_directories(folder);
    rtl::SetUserDataDir(rtl::Utf8ToString(folder.string()));
    LoadDefaultLangResources(1);
    AddRow(tables.get(), {{u"Table_ID", kTable},
                       {u"Table_Name", String(u"WIDE")},
                       {u"Table_Caption", String(u"Широкая таблица")},
                       {u"Primary_Key_Field", String(u"WIDE_ID")},
                       {u"Link_Object_Class_ID", 3.0}});
    AddRow(fields.get(), {{u"Table_Field_ID", 100.0}, {u"Table_ID", kTable}, {u"Field_Name", String(u"WIDE_ID")},
                       {u"Field_Caption", String(u"Код")}, {u"Data_Type_ID", 6}, {u"Primary_Key_Bool", 1}});
    std::vector<std::pair<const char16_t*, TFieldType>> columns;
    for (int i = 1; i <= fieldCount; ++i)
      AddRow(fields.get(), {{u"Table_Field_ID", 100.0 + i},
                         {u"Table_ID", kTable},
                         {u"Field_Name", FieldName(i)},
                         {u"Field_Caption", u"Поле " + IntToStr(i)},
                         {u"Data_Type_ID", TypeOf(i)},
                         {u"Field_Order_Number", i},
                         {u"Unique_Level_Percent", 1},
                         {u"Visible_Bool", 1},
                         {u"Primary_Key_Bool", 0},
                         {u"Simple_Search_Enabled_Bool", 1},
                         {u"Table_ID_Field_ID", 0.0},
                         {u"Link_Object_Class_ID", 0.0}});
    LoadDBDescription(tables.get(), fields.get(), references.get(), triggers.get(), directories.get());
    empty = MakeMetaTable({"WIDE_ID F"});
    // Every right, as the administrator's role row gives it: the standard sheet is built too.
    module = std::make_unique<TdmMain>(nullptr);
    dmMain = module.get();
    TdxMemData* actions = module->mdUserRolesActions;
    actions->Close();
    for (const char16_t* name : {u"Role_Action_ID", u"Role_ID", u"Table_ID", u"Action_Type_ID"}) {
      TField* f = db::CreateField(ftFloat, actions);
      f->SetFieldName(name);
      f->SetDataSet(actions);
    }
    actions->Open();
    AddRow(actions, {{u"Role_Action_ID", 1.0}, {u"Role_ID", 1.0}});
    main->SetBounds(0, 0, 1200, 800);
    host = new TPanel(main.get());
    host->SetParent(main.get());
    host->SetBounds(0, 30, 1200, 770);
  }
  ~World() {
    main.reset();
    dmMain = nullptr;
    module.reset();
    ClearDBDescription();
    ResetLayoutIniFile();
    rtl::SetUserDataDir(String());
    std::filesystem::remove_all(folder);
  }

  std::unique_ptr<TSelector> MakeSelector(TCreatedButtonEditLinks* links) {
    return std::make_unique<TSelector>(fields.get(), tables.get(), references.get(), nullptr, directories.get(),
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, links,
                                       [this](const String&, int, TDataSet*, int, bool, TPacker*) -> TDataSet* {
                                         auto* rows = new TdxMemDataFast(nullptr);
                                         rows->CreateFieldsFromDataSet(empty.get(), rows);
                                         rows->Open();
                                         return rows;
                                       });
  }
  TCustomForm* Open(TSelector& selector) {
    selector.ShowSearch(nullptr, nullptr, kTable, String(), host, nullptr, false, TSelectorButtons(), nullptr,
                        String(), 0, nullptr, nullptr, nullptr, false, AnsiString());
    return selector.Form();
  }
};

// The floor: the same window of controls made directly, row by row.
void DirectControls(TComponent* owner) {
  auto* pages = new TcxPageControl(owner);
  for (const String sheet : {u"_Simple", u""}) {
    auto* page = new TcxTabSheet(owner);
    page->SetPageControl(pages);
    auto* rows = new TPanel(owner);
    rows->SetParent(page);
    for (int i = 1; i <= fieldCount; ++i) {
      const String F = FieldName(i);
      auto* row = new TPanel(owner);
      row->SetName(u"pnlCondition" + IntToStr(i) + sheet);
      row->SetParent(rows);
      row->SetBounds(0, i * 23, 433, 23);
      auto* sw = new TcxCheckBox(owner);
      sw->SetName(u"Enabled_" + F + sheet);
      sw->SetParent(row);
      sw->SetCaption(u"Поле " + IntToStr(i));
      const int type = TypeOf(i);
      if (type == 7) {
        auto* c = new TcxCheckBox(owner);
        c->SetName(u"chk" + F + sheet);
        c->SetParent(row);
        continue;
      }
      auto* kinds = new TcxComboBox(owner);
      kinds->SetName(u"pke" + F + sheet);
      kinds->SetParent(row);
      for (const char16_t* k : {u"s_type_equal", u"s_type_in", u"s_type_beg", u"s_type_end"})
        kinds->Properties()->Items()->Add(GetLangText(k, 0));
      kinds->SetItemIndex(0);
      auto three = [&]<class T>(const char16_t* prefix) {
        for (const char16_t* end : {u"_Search", u"_Beg", u"_End"}) {
          auto* e = new T(owner);
          e->SetName(prefix + F + end + sheet);
          e->SetParent(row);
        }
        for (const char16_t* label : {u"lTmpLabel1_", u"lTmpLabel2_"}) {
          auto* l = new TLabel(owner);
          l->SetName(label + F + sheet);
          l->SetParent(row);
          l->SetCaption(u"c ");
        }
      };
      if (type == 1) {
        auto* e = new TcxTextEdit(owner);
        e->SetName(u"edt" + F + sheet);
        e->SetParent(row);
      } else if (type == 3) {
        three.operator()<TcxDateEdit>(u"dti");
      } else if (type == 5) {
        three.operator()<TcxSpinEdit>(u"spn");
      } else {
        three.operator()<TcxCurrencyEdit>(u"cur");
      }
    }
  }
}

void SearchWindowFields(benchmark::State& state) {
  fieldCount = static_cast<int>(state.range(1));
  const bool shown = state.range(0) != 0;
  std::optional<qtui::TQtBackend> backend;
  if (shown) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qtui::EnsureApplication();
    backend.emplace();
  }
  World world;
  if (backend) world.main->Show();
  TCreatedButtonEditLinks links;
  std::unique_ptr<TSelector> selector;
  std::unique_ptr<TForm> direct;
  double checksum = 0;
  // The floor's plan: the controls of the window the product builds.
  std::vector<bench::QtPlanEntry> plan;
  {
    std::unique_ptr<TSelector> planned = world.MakeSelector(&links);
    TCustomForm* window = world.Open(*planned);
    plan = bench::CollectQtPlan(*window);
    delete window;
  }
  // Shown, the floor makes the controls as Qt's widgets; headless, where the product makes no
  // widget, as Qt's objects alone, named, parented and holding their texts and places.
  const std::unique_ptr<QWidget> qtHost = shown ? bench::QtFloorHost(1200, 800) : nullptr;
  std::vector<QWidget*> madeWidgets;
  std::vector<QObject*> madeObjects;
  // Each side's window is freed untimed, before the next side runs.
  std::unique_ptr<QWidget> floorWindow;
  std::unique_ptr<QObject> floorObjects;
  auto qtFloor = [&] {
    if (shown) {
      floorWindow = bench::MakeQtWindow(plan, qtHost.get(), madeWidgets);
      bench::SettleQt();
    } else {
      floorObjects = bench::MakeQtObjects(plan, madeObjects);
    }
    checksum += static_cast<double>(plan.size());
  };
  auto freeWindows = [&] {
    floorWindow.reset();
    floorObjects.reset();
    direct.reset();
    if (selector != nullptr) delete selector->Form();
    selector.reset();
    bench::FreeQtDeferred();
  };
  bench::Paired paired(state);
  const double ratio = paired
                           .Prepare(freeWindows)
                           .Floor(shown ? "qt_widgets" : "qt_objects", qtFloor)
                           .OwnFloor("direct_controls",
                                     [&] {
                                       direct = std::make_unique<TForm>(nullptr);
                                       DirectControls(direct.get());
                                       checksum += direct->ComponentCount();
                                     })
                           .WarmUp()
                           .Run([&] {
                             selector = world.MakeSelector(&links);
                             checksum += world.Open(*selector)->ComponentCount();
                             if (shown) bench::SettleQt();
                           });
  freeWindows();
  // Both sides made the same: the window's controls (and, shown, a widget of each one's name) and
  // the floor's widgets or objects.
  std::string difference;
  {
    selector = world.MakeSelector(&links);
    TCustomForm* window = world.Open(*selector);
    difference = bench::PlanDifference(bench::CollectQtPlan(*window), plan);
    if (difference.empty() && shown) difference = bench::ShownDifference(*window);
    delete window;
    selector.reset();
  }
  if (difference.empty()) {
    if (shown) {
      const std::unique_ptr<QWidget> window = bench::MakeQtWindow(plan, qtHost.get(), madeWidgets);
      difference = bench::MadeDifference(plan, madeWidgets);
    } else {
      const std::unique_ptr<QObject> root = bench::MakeQtObjects(plan, madeObjects);
      difference = bench::ObjectsDifference(plan, madeObjects);
    }
    bench::FreeQtDeferred();
  }
  if (!difference.empty()) {
    std::fprintf(stderr, "the search window and its floor differ: %s\n", difference.c_str());
    state.SkipWithError("the search window and its floor differ");
    return;
  }
  bench::RecordGrowth(state, "SearchWindowFields/qt:" + std::to_string(state.range(0)), fieldCount, paired.WorkSeconds(),
                      paired.FloorSeconds());
  benchmark::DoNotOptimize(checksum);
  state.counters["ratio_to_floor"] = ratio;
  state.counters["target_ratio"] = 3.0;
  state.counters["controls"] = static_cast<double>(plan.size());
}

// The request's text as the floor makes it: each row's keys and values appended, the texts in
// Base64 of their UTF-16 bytes (as a packet in Unicode mode carries them) by OpenSSL.
struct RequestFloor {
  struct Row {
    std::string field, dataType, valueType, value;
    std::u16string text;  // the value of a text row
  };
  std::vector<Row> rows;

  void Append(std::string& out) const {
    out = "<Parameters unicode='1'>";
    bench::AppendParameter(out, "Double", "SEARCH_IN_TABLE_ID", "1");
    bench::AppendParameter(out, "Double", "SEARCH_MODE", "1");
    bench::AppendParameter(out, "Integer", "USE_HISTORY", "0");
    bench::AppendParameter(out, "Integer", "SEARCH_IN_HISTORY_BOOL", "0");
    std::string key;
    for (const Row& r : rows) {
      key.assign(r.field).append("_SEARCH_TYPE");
      bench::AppendParameter(out, "Integer", key, "0");
      key.assign(r.field).append("_SEARCH_DATA_TYPE");
      bench::AppendParameter(out, "Integer", key, r.dataType);
      key.assign(r.field).append("_SEARCH_VALUE");
      if (r.valueType == "String") {
        out += "<Parameter Type='String' Name='";
        bench::AppendEscaped(out, key);
        out += "'>";
        bench::AppendBase64(out, std::string_view(reinterpret_cast<const char*>(r.text.data()), r.text.size() * 2));
        out += "</Parameter>";
      } else {
        bench::AppendParameter(out, r.valueType, key, r.value);
      }
    }
    out += "</Parameters>";
  }
};

void SearchRequestRows(benchmark::State& state) {
  fieldCount = static_cast<int>(state.range(0));
  World world;
  TCreatedButtonEditLinks links;
  std::unique_ptr<TSelector> selector = world.MakeSelector(&links);
  TCustomForm* window = world.Open(*selector);
  auto* pages = dynamic_cast<TcxPageControl*>(window->FindComponent(u"SearchPageControl"));
  pages->SetActivePage(dynamic_cast<TcxTabSheet*>(window->FindComponent(u"StandartTabSheet")));
  // Each row switched on with a value: a text, a date, a number; a flag as it is.
  RequestFloor floor;
  for (int i = 1; i <= fieldCount; ++i) {
    const String F = FieldName(i);
    dynamic_cast<TcxCheckBox*>(window->FindComponent(u"Enabled_" + F))->SetChecked(true);
    RequestFloor::Row row{"FIELD_" + std::to_string(i), std::to_string(TypeOf(i)), "", "", u""};
    switch (TypeOf(i)) {
      case 1:
        row.text = u"значение " + F;
        dynamic_cast<TcxTextEdit*>(window->FindComponent(u"edt" + F))->SetText(row.text);
        row.valueType = "String";
        break;
      case 3:
        dynamic_cast<TcxDateEdit*>(window->FindComponent(u"dti" + F + u"_Search"))->SetDate(45000 + i);
        row.valueType = "DateTime";
        row.value = std::to_string(45000 + i);
        break;
      case 5:
        dynamic_cast<TcxSpinEdit*>(window->FindComponent(u"spn" + F + u"_Search"))->SetValue(i);
        row.valueType = "Integer";
        row.value = std::to_string(i);
        break;
      case 6:
        dynamic_cast<TcxCurrencyEdit*>(window->FindComponent(u"cur" + F + u"_Search"))->SetValue(i + 0.25);
        row.valueType = "Double";
        row.value = std::to_string(i) + ".25";
        break;
      default:
        row.text = u"0";
        row.valueType = "String";
        break;
    }
    floor.rows.push_back(std::move(row));
  }
  double checksum = 0;
  std::string floorText;
  AnsiString workText;
  bool built = true;
  bench::Paired paired(state);
  const double ratio =
      paired
          .Floor("appends",
                 [&] {
                   floor.Append(floorText);
                   checksum += static_cast<double>(floorText.size());
                 })
          .OwnFloor("typed_adds",
                    [&] {
                      AnsiString text;
                      TPacker p(&text);
                      p.AutoUpdate = false;
                      p.AddDouble(u"Search_In_Table_ID", kTable);
                      p.AddDouble(u"SEARCH_MODE", 1);
                      p.AddInteger(u"USE_HISTORY", 0);
                      p.AddInteger(u"Search_In_History_Bool", 0);
                      for (int i = 1; i <= fieldCount; ++i) {
                        const String F = FieldName(i);
                        const int type = TypeOf(i);
                        p.AddInteger(F + u"_Search_Type", 0);
                        p.AddInteger(F + u"_Search_Data_Type", type);
                        switch (type) {
                          case 1: p.AddString(F + u"_Search_Value", u"значение " + F); break;
                          case 3: p.AddDateTime(F + u"_Search_Value", 45000 + i); break;
                          case 5: p.AddInteger(F + u"_Search_Value", i); break;
                          case 6: p.AddDouble(F + u"_Search_Value", i + 0.25); break;
                          default: p.AddString(F + u"_Search_Value", u"0"); break;
                        }
                      }
                      checksum += static_cast<double>(p.GetPacket().size());
                    })
          .WarmUp()
          .Run([&] {
            // The request as it goes to the server: its packet's text.
            TPacker p(&workText);
            p.AutoUpdate = false;
            int weight = 0;
            built = selector->BuildSearchPacket(&p, weight, window) && built;
            checksum += static_cast<double>(p.GetPacket().size()) + weight;
          });
  delete window;
  if (!built || std::string_view(workText) != floorText) {
    std::size_t at = 0;
    while (at < workText.size() && at < floorText.size() && workText[at] == floorText[at]) ++at;
    const std::size_t from = at > 60 ? at - 60 : 0;
    std::fprintf(stderr, "the request and its floor differ at %zu:\n  %s\n  %s\n", at,
                 workText.substr(from, 200).c_str(), floorText.substr(from, 200).c_str());
    state.SkipWithError(built ? "the request and its floor differ" : "the request was refused");
    return;
  }
  bench::RecordGrowth(state, "SearchRequestRows", fieldCount, paired.WorkSeconds(), paired.FloorSeconds());
  benchmark::DoNotOptimize(checksum);
  state.counters["ratio_to_floor"] = ratio;
  state.counters["target_ratio"] = 3.0;
  state.counters["bytes"] = static_cast<double>(floorText.size());
}

BENCHMARK(SearchWindowFields)
    ->ArgNames({"qt", "fields"})
    ->Args({1, bench::Size(30, 10)})
    ->Args({1, bench::Size(300, 30)})
    ->Args({0, bench::Size(30, 10)})
    ->Args({0, bench::Size(300, 30)})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(5));
BENCHMARK(SearchRequestRows)
    ->Arg(bench::Size(30, 10))
    ->Arg(bench::Size(300, 30))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(20));

}  // namespace
