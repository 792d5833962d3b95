// The generated record form of a table of 200 fields (every data type, lookups of two kinds) with
// three detail grids, built and put into a shown window through the Qt backend (offscreen unless
// QT_QPA_PLATFORM says otherwise), beside the floor in the same run: the same controls made as Qt's
// own widgets directly, with the same names, parents, places, texts and hints, put into a shown
// window and freed (support/QtFloor.h; target: within 3x). The floor leaves out the data sets and
// their bindings, the grids' columns and the metadata read for each field. Both sides make their Qt
// widgets and free them within their timing. The floor used before, the same controls of the
// product's component model made directly, is printed beside (overhead_vs_direct). The headless
// figure (qt:0), where the product makes no widgets, is printed beside, against the same controls
// made as plain Qt objects (named, parented, their texts and places as properties). The built
// form's controls must be the floor's widgets: the same count, names and kinds, in the same order.

#include "support/Sizes.h"
#include "Forms/FormCreator.h"

#include "App/GridUtils.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Qt/QtBackend.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"

#include "Paired.h"
#include "support/QtFloor.h"

#include "MetadataCatalogue.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

using namespace metadata_test;

const int kFields = bench::Size(200, 20);
constexpr double kTable = 1, kDirectory = 2, kSearch = 3, kFirstDetail = 10;

struct Catalogue {
  std::unique_ptr<TdxMemData> tables = MakeTablesTable();
  std::unique_ptr<TdxMemData> fields = MakeFieldsTable();
  std::unique_ptr<TdxMemData> references = MakeReferencesTable();
  std::unique_ptr<TdxMemData> triggers = MakeTriggersTable();
  std::unique_ptr<TdxMemData> directories = MakeDirectoriesTable();
  std::unique_ptr<TdxMemData> groups = MakeMetaTable({"TABLES_FIELDS_GROUP_ID F", "TABLE_ID F", "GROUP_NAME S255"});

  Catalogue() {
    auto table = [&](double id, const char16_t* name, double linkClass) {
      AddRow(tables.get(), {{u"Table_ID", id},
                         {u"Table_Name", String(name)},
                         {u"Table_Caption", String(name)},
                         {u"Primary_Key_Field", String(name) + u"_ID"},
                         {u"Link_Object_Class_ID", linkClass},
                         {u"User_Can_Insert_Bool", 1},
                         {u"User_Can_Update_Bool", 1},
                         {u"User_Can_Delete_Bool", 1}});
    };
    int order = 0;
    auto field = [&](double id, double tableId, const String& name, int type, bool key = false) {
      AddRow(fields.get(), {{u"Table_Field_ID", id},
                         {u"Table_ID", tableId},
                         {u"Field_Name", name},
                         {u"Field_Caption", u"Поле " + name},
                         {u"Data_Type_ID", type},
                         {u"Field_Size", 50},
                         {u"Field_Precision", type == 6 ? 2 : 0},
                         {u"Field_Order_Number", ++order},
                         {u"Visible_Bool", 1},
                         {u"Virtual_Bool", 0},
                         {u"User_Can_Edit_Bool", key ? 0 : 1},
                         {u"Primary_Key_Bool", key ? 1 : 0},
                         {u"Table_ID_Field_ID", 0.0},
                         {u"Link_Object_Class_ID", 0.0},
                         {u"GROUP_ID", (id > 100 && static_cast<int>(id) % 3 == 0) ? 1.0 : 0.0}});
    };
    table(kTable, u"BIG", 2);
    table(kDirectory, u"DIR", 1);
    table(kSearch, u"SRCH", 3);
    AddRow(groups.get(), {{u"TABLES_FIELDS_GROUP_ID", 1.0}, {u"TABLE_ID", kTable}, {u"GROUP_NAME", String(u"Прочее")}});
    field(1, kTable, u"BIG_ID", 6, true);
    const int types[] = {1, 2, 3, 4, 5, 6, 7, 8, 6, 6};
    double reference = 0;
    for (int i = 2; i <= kFields; ++i) {
      const int type = types[i % 10];
      field(100 + i, kTable, u"F" + IntToStr(i), type);
      if (i % 10 == 8 || i % 10 == 9)
        AddRow(references.get(), {{u"Table_Reference_ID", ++reference},
                               {u"Reference_Type_ID", 2.0},
                               {u"Master_Table_ID", kTable},
                               {u"Master_Field_ID", 100.0 + i},
                               {u"Foreign_Table_ID", i % 10 == 8 ? kDirectory : kSearch},
                               {u"Foreign_Field_ID", (i % 10 == 8 ? kDirectory : kSearch) * 1000},
                               {u"Reference_Order_Number", 100},
                               {u"Show_In_Parent_Form_Bool", 0}});
    }
    field(kDirectory * 1000, kDirectory, u"DIR_ID", 6, true);
    field(kSearch * 1000, kSearch, u"SRCH_ID", 6, true);
    for (int d = 0; d < 3; ++d) {
      const double id = kFirstDetail + d;
      table(id, (u"DET" + IntToStr(d)).c_str(), 2);
      field(id * 1000, id, u"DET" + IntToStr(d) + u"_ID", 6, true);
      field(id * 1000 + 1, id, u"BIG_ID", 6);
      AddRow(references.get(), {{u"Table_Reference_ID", 1000.0 + d},
                             {u"Reference_Type_ID", 1.0},
                             {u"Master_Table_ID", kTable},
                             {u"Master_Field_ID", 1.0},
                             {u"Foreign_Table_ID", id},
                             {u"Foreign_Field_ID", id * 1000 + 1},
                             {u"Reference_Order_Number", d + 1},
                             {u"Show_In_Parent_Form_Bool", 1}});
    }
    LoadDBDescription(tables.get(), fields.get(), references.get(), triggers.get(), directories.get());
  }
};

// What the builder made, to be made again directly.
struct Made {
  const TMetaClass* meta;
  String name;
  int parent;  // index into the plan, -1 for the form
  TRect bounds;
  String text;
  String hint;
  TAnchors anchors;
  TAlign align;
};

void Collect(const TComponent& form, std::vector<Made>& plan) {
  std::vector<const TComponent*> seen;
  for (int i = 0; i < form.ComponentCount(); ++i) {
    const TComponent* c = form.Components(i);
    // Levels, views, columns and fields come with the grids and data sets that make them.
    if (dynamic_cast<const TcxGridLevel*>(c) || dynamic_cast<const TcxCustomGridView*>(c)) continue;
    Made m{&c->ClassType(), c->Name(), -1, {}, {}, {}, {}, alNone};
    if (auto* control = dynamic_cast<const TControl*>(c)) {
      for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k] == control->Parent()) m.parent = static_cast<int>(k);
      m.bounds = control->BoundsRect();
      m.text = control->Caption();
      m.hint = control->Hint();
      m.anchors = control->Anchors();
      m.align = control->Align();
    }
    seen.push_back(c);
    plan.push_back(m);
  }
}

void MakeDirectly(const std::vector<Made>& plan, TWinControl* host) {
  TForm form(nullptr);
  std::vector<TComponent*> made;
  made.reserve(plan.size());
  for (const Made& m : plan) {
    TComponent* c = m.meta->CanCreate() ? m.meta->Create(&form) : nullptr;
    made.push_back(c);
    if (c == nullptr) continue;
    if (!m.name.empty()) c->SetName(m.name);
    if (auto* control = dynamic_cast<TControl*>(c)) {
      TWinControl* parent = m.parent >= 0 ? dynamic_cast<TWinControl*>(made[static_cast<std::size_t>(m.parent)]) : &form;
      if (auto* sheet = dynamic_cast<TcxTabSheet*>(control))
        sheet->SetPageControl(dynamic_cast<TcxPageControl*>(parent));
      else
        control->SetParent(parent);
      control->SetBoundsRect(m.bounds);
      control->SetAlign(m.align);
      control->SetAnchors(m.anchors);
      control->SetCaption(m.text);
      control->SetHint(m.hint);
    }
    if (auto* grid = dynamic_cast<TcxGrid*>(c))
      grid->Levels()->Add()->SetGridView(grid->CreateView(TcxGridDBBandedTableView::StaticClass()));
  }
  form.SetParent(host);
  benchmark::DoNotOptimize(made.data());
}

void GeneratedForm(benchmark::State& state) {
  std::optional<qtui::TQtBackend> backend;
  if (state.range(0) != 0) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qtui::EnsureApplication();
    backend.emplace();
  }
  TForm host(nullptr);
  host.SetBounds(0, 0, 1280, 1000);
  host.Show();
  const auto folder = std::filesystem::temp_directory_path() / ("vesk-bench-forms-" + std::to_string(::getpid()));
  rtl::SetUserDataDir(rtl::Utf8ToString(folder.string()));
  LoadDefaultLangResources(1);
  Catalogue cat;
  TFormCreator creator(cat.fields.get(), cat.tables.get(), cat.references.get(), cat.groups.get(), nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
  std::vector<Made> plan;
  {
    std::unique_ptr<TWinControl> form(
        creator.CreateRecordForm(0, kTable, nullptr, nullptr, nullptr, nullptr, false, TFormCreatedEvent()));
    if (form == nullptr) {
      state.SkipWithError("the form was not built");
      return;
    }
    Collect(*form, plan);
  }
  const std::vector<bench::QtPlanEntry> qtPlan = [&] {
    std::unique_ptr<TWinControl> form(
        creator.CreateRecordForm(0, kTable, nullptr, nullptr, nullptr, nullptr, false, TFormCreatedEvent()));
    return bench::CollectQtPlan(*form);
  }();
  const std::unique_ptr<QWidget> qtHost = bench::QtFloorHost(1280, 1000);
  bool compared = false;
  bench::Paired paired(state);
  // Headless, the product makes no widgets: the floor makes the same controls as Qt objects.
  const bool widgets = state.range(0) != 0;
  std::vector<QObject*> madeObjects;
  paired.Floor(widgets ? "qt_widgets" : "qt_objects", [&] {
          if (widgets)
            bench::MakeQtWindow(qtPlan, qtHost.get()).reset();
          else
            bench::MakeQtObjects(qtPlan, madeObjects).reset();
          bench::FreeQtDeferred();
        })
      .OwnFloor("direct", [&] {
          MakeDirectly(plan, &host);
          bench::FreeQtDeferred();
        })
      .WarmUp();
  const double ratio = paired.Run([&] {
    std::unique_ptr<TWinControl> form(
        creator.CreateRecordForm(0, kTable, nullptr, nullptr, nullptr, nullptr, false, TFormCreatedEvent()));
    if (form == nullptr) {
      state.SkipWithError("the form was not built");
      return;
    }
    form->SetParent(&host);
    benchmark::DoNotOptimize(form.get());
    if (!compared) {
      compared = true;
      const std::vector<bench::QtPlanEntry> made = bench::CollectQtPlan(*form);
      bool same = made.size() == qtPlan.size();
      for (std::size_t i = 0; same && i < made.size(); ++i)
        same = made[i].name == qtPlan[i].name && made[i].className == qtPlan[i].className && made[i].parent == qtPlan[i].parent;
      if (!same) state.SkipWithError("the form's controls are not the floor's widgets");
    }
    form.reset();
    bench::FreeQtDeferred();
  });
  state.counters["components"] = static_cast<double>(plan.size());
  state.counters["widgets"] = static_cast<double>(qtPlan.size());
  state.counters["ratio_to_floor"] = ratio;
  state.counters["target_ratio"] = 3.0;
  ClearDBDescription();
  ResetLayoutIniFile();
  rtl::SetUserDataDir(String());
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(GeneratedForm)
    ->ArgName("qt")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(10));
