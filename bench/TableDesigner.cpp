// Opening the table designer on a table of 500 fields, headless over real Ice against the double:
// the window made by the form controller from the "Таблицы" table, its searches loaded, a panel with
// its editors built for every field and the window hooked. The floor is making the same panels and
// editors directly on a window, in the same run (target: within 3x). That floor is the product's
// own component model, so its figure is overhead_vs_panels_alone, not a ratio: a run without a Qt
// backend makes no widgets, and no plain library makes these controls without them. The designer
// must hold the controls the floor makes, as many of each kind, with the same field names and
// captions. Both
// sides are the client thread's processor time, so the double's handling is not counted. Also at 50
// fields, the larger printing its growth beside the floor's.

#include "support/ClientSession.h"
#include "support/Sizes.h"

#include "Admin/AdminForms.h"
#include "Admin/TableDesigner.h"
#include "App/TableForm.h"
#include "Minder/Minder.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"
#include "server/db/Catalog.h"
#include "server/db/Schema.h"

#include "Paired.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTableId = 900;

// Text, number, integer, yes/no and date fields in turn.
std::string Columns(int fields) {
  std::string list = "WIDE_ID F Запись";
  const char* kinds[] = {"S100", "F", "I", "B", "D"};
  for (int i = 1; i < fields; ++i)
    list += "|FIELD_" + std::to_string(i) + " " + kinds[i % 5] + " Поле номер " + std::to_string(i);
  return list;
}

void Fail(benchmark::State& state, const char* what) {
  state.SkipWithError(what);
  std::fprintf(stderr, "TableDesigner: %s\n", what);
  std::exit(1);
}

int Panels(const TComponent* form) {
  int n = 0;
  for (int i = 0; i < form->ComponentCount(); ++i) n += form->Components(i)->Name().rfind(u"pnlField_", 0) == 0;
  return n;
}

// The same controls as a field's panel, made directly: the i-th of the table's fields (the key first).
void FloorPanel(TComponent* owner, TWinControl* parent, int i) {
  const String id = IntToStr(i);
  const int kind = i == 1 ? 1 : (i - 1) % 5;
  const String name = i == 1 ? String(u"WIDE_ID") : u"FIELD_" + IntToStr(i - 1);
  const String caption = i == 1 ? String(u"Запись") : u"Поле номер " + IntToStr(i - 1);
  auto* panel = new TPanel(owner);
  panel->SetName(u"pnlField_" + id);
  panel->SetParent(parent);
  panel->SetBounds(0, 24 + i * 35, 1080, 35);
  auto* label = new TLabel(owner);
  label->SetParent(panel);
  label->SetCaption(id);
  auto text = [&](const String& name, int left, int width, const String& value) {
    auto* edit = new TcxTextEdit(owner);
    edit->SetName(name + id);
    edit->SetParent(panel);
    edit->SetBounds(left, 5, width, 21);
    edit->SetText(value);
  };
  auto check = [&](const String& name, int left) {
    auto* box = new TcxCheckBox(owner);
    box->SetName(name + id);
    box->SetParent(panel);
    box->SetBounds(left, 5, 40, 21);
    box->SetChecked(true);
  };
  text(u"edtFieldCaption_", 20, 150, caption);
  text(u"edtFieldName_", 180, 200, name);
  check(u"ckNULLable_", 390);
  auto* spin = new TcxSpinEdit(owner);
  spin->SetName(u"seUniqueLevelPercent_" + id);
  spin->SetParent(panel);
  spin->Properties()->SetMaxValue(99);
  spin->SetEditValue(Variant(0));
  check(u"ckVisible_", 510);
  if (kind == 0) text(u"edDefaultValue_", 560, 150, String());
  if (kind == 1 || kind == 2) {
    auto* number = new TcxCurrencyEdit(owner);
    number->SetName(u"ceDefaultValue_" + id);
    number->SetParent(panel);
    number->Properties()->SetDisplayFormat(String());
  }
  if (kind == 3 || kind == 4) check(u"ckDefaultValue_", 560);
  if (kind == 0 || kind == 1) text(u"edFormat_", 1024, 50, String());
}

// Whether the designer holds the floor's panels' controls: as many of each kind (the name before its
// number), with the same field names and captions; empty when it does.
std::string SameControls(const TComponent& designer, int fields) {
  TForm floor(nullptr);
  auto* fieldsPanel = new TPanel(&floor);
  fieldsPanel->SetParent(&floor);
  for (int i = 1; i <= fields; ++i) FloorPanel(&floor, fieldsPanel, i);
  struct Kinds {
    std::map<String, int> counts;
    std::vector<String> names, captions;
  };
  const auto kindsOf = [](const TComponent& owner) {
    Kinds k;
    for (int i = 0; i < owner.ComponentCount(); ++i) {
      const TComponent* c = owner.Components(i);
      const std::size_t cut = c->Name().rfind(u'_');
      if (cut == String::npos) continue;
      const String kind = c->Name().substr(0, cut + 1);
      ++k.counts[kind];
      const auto* control = dynamic_cast<const TControl*>(c);
      if (control != nullptr && kind == u"edtFieldName_") k.names.push_back(control->Text());
      if (control != nullptr && kind == u"edtFieldCaption_") k.captions.push_back(control->Text());
    }
    std::sort(k.names.begin(), k.names.end());
    std::sort(k.captions.begin(), k.captions.end());
    return k;
  };
  const Kinds shown = kindsOf(designer), made = kindsOf(floor);
  // The controls every field's panel has; the default value's editor of each kind is the floor's guess.
  for (const char16_t* kind : {u"pnlField_", u"edtFieldCaption_", u"edtFieldName_", u"ckNULLable_", u"seUniqueLevelPercent_",
                               u"ckVisible_"}) {
    const int count = made.counts.count(kind) ? made.counts.at(kind) : 0;
    const auto it = shown.counts.find(kind);
    if (count == 0 || it == shown.counts.end() || it->second != count)
      return "the designer has " + std::to_string(it == shown.counts.end() ? 0 : it->second) + " " + rtl::StringToUtf8(kind) +
             ", the floor " + std::to_string(count);
  }
  if (shown.names != made.names) return "the designer shows other field names than the floor";
  if (shown.captions != made.captions) return "the designer shows other captions than the floor";
  return std::string();
}

void Measure(benchmark::State& state) {
  const int fields = static_cast<int>(state.range(0));
  bench::ClientSession session([&](serverdb::Database& db) {
    serverdb::TableDef table;
    table.id = kTableId;
    table.name = "WIDE_TABLE";
    table.caption = "Широкая таблица";
    table.key = "WIDE_ID";
    table.columns = serverdb::ParseColumns(Columns(fields));
    serverdb::CreateTable(db, table);
  });
  admin::HoldFormClasses();
  RegisterFormClasses();
  auto host = std::make_unique<TForm>(nullptr);
  host->SetBounds(0, 0, 1200, 800);
  std::unique_ptr<TForm> floor;
  // Each round's window is counted untimed, before it is closed: the count is the benchmark's
  // check, not work a user waits for. The fewest panels of any round.
  int built = -1;
  bool opened = false, compared = false;
  std::string difference;
  auto countPanels = [&] {
    if (!opened) return;
    opened = false;
    int panels = 0;
    for (int i = 0; i < host->ControlCount(); ++i)
      if (auto* designer = dynamic_cast<TfrmTable*>(host->Controls(i))) {
        panels = designer->Visible() ? Panels(designer) : 0;
        if (!compared) difference = SameControls(*designer, fields);
        compared = true;
      }
    built = built < 0 ? panels : std::min(built, panels);
  };
  auto closeDesigners = [&] {
    for (int i = host->ControlCount() - 1; i >= 0; --i)
      if (auto* designer = dynamic_cast<TfrmTable*>(host->Controls(i))) delete designer;
    Application->ProcessMessages();
  };
  bench::Paired paired(state);
  const double ratio =
      paired
          .Prepare([&] {
            countPanels();
            closeDesigners();
            floor.reset();
          })
          .OwnFloor("panels_alone",
                 [&] {
                   floor = std::make_unique<TForm>(nullptr);
                   auto* fieldsPanel = new TPanel(floor.get());
                   fieldsPanel->SetParent(floor.get());
                   for (int i = 1; i <= fields; ++i) FloorPanel(floor.get(), fieldsPanel, i);
                 })
          .WarmUp()
          .Run([&] {
            minder::TOpenParams params;
            params.TableID = 1;
            params.RecordID = kTableId;
            params.Parent = host.get();
            params.DataModule = dmMain;
            minder::OpenAndRelease(minder::CreateMinder(nullptr, nullptr), params);
            opened = true;
          });
  countPanels();
  closeDesigners();
  if (built != fields) Fail(state, "the designer lacks field panels");
  if (!compared) Fail(state, "no designer was there to compare with the floor");
  if (!difference.empty()) Fail(state, ("the designer and the floor differ: " + difference).c_str());
  bench::RecordGrowth(state, "TableDesignerOpen", fields, paired.WorkSeconds(), paired.FloorSeconds());
  state.counters["overhead_vs_panels_alone"] = ratio;
  // The goal holds at the measured size; the tenth is there for the growth figures.
  if (fields >= bench::Size(500, 40)) state.counters["target_ratio"] = 3.0;
}

void TableDesignerOpen(benchmark::State& state) {
  try {
    Measure(state);
  } catch (const std::exception& e) {
    Fail(state, e.what());
  }
}

BENCHMARK(TableDesignerOpen)
    ->Arg(bench::Size(50, 10))
    ->Arg(bench::Size(500, 40))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(bench::Rounds(3));

}  // namespace
