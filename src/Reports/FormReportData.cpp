/*
 * Fills a report module with in-memory tables, each paired with the wrapper through which the
 * report reads it. One entry point copies what is on screen: the controller and its chain of
 * parents, then the environment's open data sets, then the dynamic link panels. The other asks the
 * store for one record by key and for its child tables. Component names in the module are the
 * shared register: the code looks for "md" plus a name to learn whether a table is already there.
 */
#include "Reports/MinderReports.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Forms/Sowerreaper.h"
#include "Minder/Minder.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <unordered_set>
#include <utility>
#include <vector>

namespace reports {

namespace {

// The module owns both components, so the returned pointer is borrowed and dies with the module.
// For the name CurrentForm it holds mdCurrentForm, the table, and dsCurrentForm, the wrapper.
TdxMemDataFast* AddDataSet(TComponent* module, const String& name) {
  auto* data = new TdxMemDataFast(module);
  data->SetName(u"md" + name);
  auto* wrapper = new TfrxDBDataset(module);
  wrapper->SetName(u"ds" + name);
  wrapper->SetDataSet(data);
  return data;
}

// One record: what the controller's editors show now, its manual parameters and its key.
void AddRecordDataSet(TCustomMinder& c, TComponent* module, const String& name) {
  TdxMemDataFast* data = AddDataSet(module, name);
  CreateTableFields(data, c.TableID(), false, false);
  data->Open();
  data->Append();
  c.SowerReaper()->Reap(c.Owner(), nullptr, String(), false, data, c.TableID());
  c.AddManualParameters(nullptr, data, String());
  // Written after the editors and manual parameters, so the controller's record key replaces
  // whatever they put in that column.
  if (TField* key = data->FindField(GetPrimaryKeyField(c.TableID()))) key->SetAsFloat(c.RecordID());
  data->Post();
}

// Rows of a later data set of the same table whose key the first did not have; keys compare as
// text. The keys are gathered once: a grid of many rows is not searched row by row.
void MergeRows(TDataSet* source, TDataSet* target, const String& keyField) {
  TField* sourceKey = source->FindField(keyField);
  TField* targetKey = target->FindField(keyField);
  std::unordered_set<String> keys;
  if (targetKey != nullptr)
    for (target->First(); !target->Eof(); target->Next()) keys.insert(targetKey->AsString());
  // Columns are matched by name once, before the row loop; a source column with no namesake in the
  // target is left out of the copy.
  std::vector<std::pair<TField*, TField*>> pairs;
  for (TField* from : *source->Fields())
    if (TField* to = target->FindField(from->FieldName())) pairs.emplace_back(from, to);
  source->DisableControls();
  target->DisableControls();
  rtl::ScopeExit enable([&] {
    source->EnableControls();
    target->EnableControls();
  });
  for (source->First(); !source->Eof(); source->Next()) {
    // The insert both tests and records the key, so repeats inside the source are dropped too:
    // with 5 in the target and 5, 7, 7 in the source, one row 7 is added. If either side lacks the
    // key column, every row is appended.
    if (sourceKey != nullptr && targetKey != nullptr && !keys.insert(sourceKey->AsString()).second) continue;
    target->Append();
    for (const auto& [from, to] : pairs) to->SetValue(from->Value());
    target->Post();
  }
}

void AddEnvironmentDataSets(TMinder& m, TComponent* module) {
  if (m.Environment() == nullptr) return;
  for (int i = 0; i < m.Environment()->Count(); ++i) {
    const TEnvironmentElement& element = m.Environment()->Items(i);
    auto* source = dynamic_cast<TDataSet*>(element.Component);
    if (element.TableID <= 0 || source == nullptr || !source->Active()) continue;
    const String table = GetTableName(element.TableID);
    auto* target = dynamic_cast<TdxMemData*>(module->FindComponent(u"md" + table));
    if (target == nullptr) {
      target = AddDataSet(module, table);
      target->LoadFromDataSet(source);
    } else {
      MergeRows(source, target, GetPrimaryKeyField(element.TableID));
    }
    for (TField* f : *target->Fields()) f->SetVisible(true);
  }
}

void AddDynamicLinkDataSets(TMinder& m, TComponent* module) {
  TComponent* form = m.CreatedForm() != nullptr ? static_cast<TComponent*>(m.CreatedForm()) : m.Owner();
  if (form == nullptr) return;
  static constexpr std::u16string_view kPanel = u"pnlDynamicLink";
  for (int i = 0; i < form->ComponentCount(); ++i) {
    TComponent* panel = form->Components(i);
    if (panel->Name().size() < kPanel.size() || !SameText(panel->Name().substr(0, kPanel.size()), kPanel)) continue;
    auto* child = dynamic_cast<TCustomMinder*>(panel->FindComponent(u"Minder"));
    if (child == nullptr || child->SowerReaper() == nullptr) continue;
    // The prefix has 14 characters and Copy counts from 1, so 15 takes what follows it: panel
    // pnlDynamicLink7 over table Cases gives DynamicLink7_To_Cases.
    AddRecordDataSet(*child, module,
                     u"DynamicLink" + Copy(panel->Name(), 15, 50) + u"_To_" + GetTableName(child->TableID()));
  }
}

}  // namespace

void BuildFormReportDataSets(TMinder& m, TComponent* module) {
  int n = 0;
  // n grows even for a controller that is skipped, so the number in a name is the distance up the
  // parent chain: if the direct parent has no SowerReaper, the next one up is still ParentForm2
  // plus its table name.
  for (TCustomMinder* c = &m; c != nullptr; c = c->ParentMinder(), ++n) {
    if (c->SowerReaper() == nullptr) continue;
    AddRecordDataSet(*c, module,
                     n == 0 ? String(u"CurrentForm") : u"ParentForm" + IntToStr(n) + GetTableName(c->TableID()));
  }
  AddEnvironmentDataSets(m, module);
  AddDynamicLinkDataSets(m, module);
}

void LoadTableReportDataSets(TMinder& m, TComponent* module, double tableId, double recordKey) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  const auto search = [&](double table, const String& field, const String& name) {
    // Each search has a packet of its own: a child table is not filtered by the parent's key.
    TPacker packet(nullptr);
    packet.AutoUpdate = false;
    dynoforms::AddKeySearch(packet, table, field, recordKey);
    // The data set is added before the store is asked, and even when there is none, so the report
    // finds the name with an empty table.
    TdxMemDataFast* data = AddDataSet(module, name);
    if (store != nullptr) store->GetTableData(packet, data);
  };
  search(tableId, GetPrimaryKeyField(tableId), u"CurrentForm");
  TDataSet* refs = m.TablesReferences() != nullptr ? m.TablesReferences()
                   : dmMain != nullptr             ? static_cast<TDataSet*>(dmMain->mddirTABLES_REFERENCES)
                                                   : nullptr;
  if (refs == nullptr || !refs->Active()) return;
  // Child references are gathered first and queried after the scan, so no query runs while the
  // cursor of the references is being moved.
  std::vector<std::pair<double, double>> children;  // table, field
  {
    utils::CursorKeeper keep(refs);
    for (refs->First(); !refs->Eof(); refs->Next()) {
      if (utils::FieldNumber(refs->FindField(u"Master_Table_ID")) != tableId ||
          utils::FieldNumber(refs->FindField(u"Reference_Type_ID")) != 1 ||
          !utils::FieldTrue(refs->FindField(u"Show_In_Parent_Form_Bool")))
        continue;
      children.emplace_back(utils::FieldNumber(refs->FindField(u"Foreign_Table_ID")),
                            utils::FieldNumber(refs->FindField(u"Foreign_Field_ID")));
    }
  }
  // A second reference to one child table gets the name with 1, 2 ...: a name given twice cannot be.
  for (const auto& [table, field] : children) {
    const String name = GetTableName(table);
    String free = name;
    for (int i = 1; module->FindComponent(u"md" + free) != nullptr; ++i) free = name + IntToStr(i);
    search(table, GetFieldName(field), free);
  }
}

}  // namespace reports
