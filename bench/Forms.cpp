// The generated record form of a table of 200 fields (every data type, lookups of two kinds) with
// three detail grids, built headless, beside the floor: the same controls with the same names,
// parents, bounds and texts made directly, in the same run (target: within 3x).

#include "Forms/FormCreator.h"

#include "App/GridUtils.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxPC.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Forms.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"

#include "Paired.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kFields = 200;
constexpr double kTable = 1, kDirectory = 2, kSearch = 3, kFirstDetail = 10;

// Columns as "Name T": F float, I integer, D date-time, L blob, S text.
std::unique_ptr<TdxMemData> Table(std::initializer_list<const char*> columns) {
  auto ds = std::make_unique<TdxMemData>();
  for (const char* column : columns) {
    const std::string described(column);
    const std::size_t blank = described.rfind(' ');
    const char kind = described[blank + 1];
    const TFieldType type = kind == 'I' ? ftInteger : kind == 'D' ? ftDateTime : kind == 'L' ? ftBlob
                                                     : kind == 'S' ? ftString : ftFloat;
    TField* f = db::CreateField(type, ds.get());
    f->SetFieldName(rtl::Utf8ToString(described.substr(0, blank)));
    if (type == ftString) f->SetSize(255);
    f->SetDataSet(ds.get());
  }
  ds->Open();
  return ds;
}

void Row(TDataSet* ds, std::initializer_list<std::pair<const char16_t*, Variant>> values) {
  ds->Append();
  for (const auto& [name, value] : values) ds->FieldByName(name)->SetAsVariant(value);
  ds->Post();
}

struct Catalogue {
  std::unique_ptr<TdxMemData> tables = Table(
      {"Table_ID F", "Table_Name S", "Table_Caption S", "Primary_Key_Field S", "Sequence_ID F",
       "Link_Object_Class_ID F", "Tree_Bool I", "Virtual_Bool I", "User_Can_Insert_Bool I", "User_Can_Update_Bool I",
       "User_Can_Delete_Bool I", "User_Can_Union_Bool I", "New_After_Save_Bool I", "NOCLOSE_AFTER_SAVE_BOOL I",
       "HISTORY_BOOL I", "EXT_SEARCH_ENABLED_BOOL I", "BROWSER_REFRESH_TIMEOUT F", "LANG_RESOURCE_ID F", "XML L"});
  std::unique_ptr<TdxMemData> fields = Table(
      {"Table_Field_ID F", "Table_ID F", "Field_Name S", "Field_Caption S", "Data_Type_ID F", "Field_Size I",
       "Field_Precision I", "Field_Order_Number I", "Field_NULLable_Type_ID F", "Unique_Level_Percent I",
       "Visible_Bool I", "Virtual_Bool I", "User_Can_Edit_Bool I", "Primary_Key_Bool I",
       "Simple_Search_Enabled_Bool I", "Clear_On_New_Bool I", "EXACT_SEARCH_BOOL I", "SHOW_LINK_BUTTON_BOOL I",
       "Default_Value S", "Field_Format S", "Field_Description S", "Expression S", "Table_ID_Field_ID F",
       "Data_Type_ID_Field_ID F", "Link_Object_Class_ID F", "GROUP_ID F", "LANG_RESOURCE_ID F"});
  std::unique_ptr<TdxMemData> references = Table(
      {"Table_Reference_ID F", "Reference_Type_ID F", "Master_Table_ID F", "Master_Field_ID F", "Foreign_Table_ID F",
       "Foreign_Field_ID F", "Bundle_Table_ID F", "BT_Master_Field_ID F", "BT_Foreign_Field_ID F",
       "Reference_Order_Number I", "Show_In_Parent_Form_Bool I", "Show_Before_Field_ID F", "GROUP_ID F",
       "VIEW_IN_REF_ID F", "show_search_by_link_bool I", "Replicable_Bool I", "Drop_If_Not_Applicable_Bool I"});
  std::unique_ptr<TdxMemData> triggers = Table(
      {"System_Trigger_ID F", "Table_ID F", "System_Trigger S", "SYSTEM_TRIGGER_NAME S", "System_Trigger_Type_ID F",
       "System_Picture_ID F", "Button_Field_ID F", "Button_Location F", "PROJECT_NAME S",
       "SUPPORT_ARRAY_PARAMS_BOOL I", "RECORD_CHANGED_AT D", "System_Trigger_Body L"});
  std::unique_ptr<TdxMemData> directories =
      Table({"Directory_ID F", "Table_ID F", "Directory_Type_ID F", "Changed_At D", "Table S"});
  std::unique_ptr<TdxMemData> groups = Table({"TABLES_FIELDS_GROUP_ID F", "TABLE_ID F", "GROUP_NAME S"});

  Catalogue() {
    auto table = [&](double id, const char16_t* name, double linkClass) {
      Row(tables.get(), {{u"Table_ID", id},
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
      Row(fields.get(), {{u"Table_Field_ID", id},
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
    Row(groups.get(), {{u"TABLES_FIELDS_GROUP_ID", 1.0}, {u"TABLE_ID", kTable}, {u"GROUP_NAME", String(u"Прочее")}});
    field(1, kTable, u"BIG_ID", 6, true);
    const int types[] = {1, 2, 3, 4, 5, 6, 7, 8, 6, 6};
    double reference = 0;
    for (int i = 2; i <= kFields; ++i) {
      const int type = types[i % 10];
      field(100 + i, kTable, u"F" + IntToStr(i), type);
      if (i % 10 == 8 || i % 10 == 9)
        Row(references.get(), {{u"Table_Reference_ID", ++reference},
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
      Row(references.get(), {{u"Table_Reference_ID", 1000.0 + d},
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

void MakeDirectly(const std::vector<Made>& plan) {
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
  benchmark::DoNotOptimize(made.data());
}

void GeneratedForm(benchmark::State& state) {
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
  bench::Paired paired(state);
  paired.Floor("direct", [&] { MakeDirectly(plan); }).WarmUp();
  paired.Run([&] {
    std::unique_ptr<TWinControl> form(
        creator.CreateRecordForm(0, kTable, nullptr, nullptr, nullptr, nullptr, false, TFormCreatedEvent()));
    benchmark::DoNotOptimize(form.get());
  });
  state.counters["components"] = static_cast<double>(plan.size());
  ClearDBDescription();
  ResetLayoutIniFile();
  rtl::SetUserDataDir(String());
  std::filesystem::remove_all(folder);
}

}  // namespace

BENCHMARK(GeneratedForm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
