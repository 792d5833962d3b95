// Trigger bodies as the client reads them: fetched once per run of the program and kept with the
// table names they mark, and their "--preload" lines, which load tables of the window tree before
// the call through the references from the table named before each.

#include "Forms/ChangesTracer.h"

#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Forms/MinderBase.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MarkedNames.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

namespace {

constexpr const char16_t* kCacheName = u"mdSYSTEM_TRIGGERS_BODIES";

using rtl::StartsWith;

TField* AddBodyField(TDataSet* table, TFieldType type, const String& name, int size = 0) {
  TField* f = db::CreateField(type, table);
  f->SetFieldName(name);
  if (size > 0) f->SetSize(size);
  f->SetDataSet(table);
  return f;
}

// Names of one preload line: from position 11 of the trimmed line, double blanks made single once,
// one name per blank.
std::vector<String> PreloadNames(const String& line) {
  const String names = StringReplaceAll(Copy(Trim(line), 11, 1 << 30), u"  ", u" ");
  std::vector<String> list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = names.find(u' ', start);
    list.push_back(names.substr(start, blank == String::npos ? String::npos : blank - start));
    if (blank == String::npos) break;
    start = blank + 1;
  }
  return list;
}

TDataSet* EnvironmentDataSet(TEnvironment* environment, double tableId) {
  const int index = FindEnvironmentDataSet(environment, tableId);
  return index < 0 ? nullptr : dynamic_cast<TDataSet*>(environment->Items(index).Component);
}

}  // namespace

int FindEnvironmentDataSet(TEnvironment* environment, double tableId) {
  if (environment == nullptr) return -1;
  int storage = -1;
  for (int i = 0; i < environment->Count(); ++i) {
    const TEnvironmentElement& e = environment->Items(i);
    auto* dataSet = dynamic_cast<TDataSet*>(e.Component);
    if (e.TableID <= 0 || e.TableID != tableId || dataSet == nullptr) continue;
    if (!StartsWith(dataSet->Name(), u"mdStorage")) return i;
    if (storage < 0) storage = i;
  }
  return storage;
}

TDataSet* TriggerBodyCache(TComponent* metadataModule) {
  if (metadataModule == nullptr) return nullptr;
  if (auto* cache = dynamic_cast<TDataSet*>(metadataModule->FindComponent(kCacheName))) return cache;
  auto* cache = new TdxMemDataFast(metadataModule);
  cache->SetName(kCacheName);
  AddBodyField(cache, ftFloat, u"System_Trigger_ID");
  AddBodyField(cache, ftBlob, u"System_Trigger_Body");
  AddBodyField(cache, ftString, u"Temp_Tables", 2000);
  cache->Open();
  return cache;
}

bool TChangesTracer::LoadTriggerBody(TDataSet* cache, const String& triggerId, TStrings* marked) {
  if (cache == nullptr || marked == nullptr) return true;
  double id = 0;
  if (!TryStrToFloat(triggerId, id)) return true;
  String body;
  if (cache->Locate(u"System_Trigger_ID", id, TLocateOptions())) {
    body = cache->FieldByName(u"System_Trigger_Body")->AsString();
    marked->SetText(marked->Text() + cache->FieldByName(u"Temp_Tables")->AsString());
  } else {
    // Every user who runs the trigger needs its body: the tables it marks travel with the call.
    const double triggersTable = GetTableId(u"System_Triggers");
    AnsiString text;
    TPacker request(&text);
    request.AutoUpdate = false;
    request.AddDouble(u"Table_ID", triggersTable);
    request.AddDouble(u"Key_Value", id);
    request.AddDouble(u"Allow_String", 1);
    request.AddString(u"Blob_Field_Name", u"System_Trigger_Body");
    TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
    if (store == nullptr || !store->GetBlob(request)) return false;
    body = request.GetString(u"BLOB");
    cache->Append();
    cache->FieldByName(u"System_Trigger_ID")->SetAsFloat(id);
    cache->FieldByName(u"System_Trigger_Body")->SetAsString(body);
    CollectMarkedNames(body, marked);
    cache->FieldByName(u"Temp_Tables")->SetAsString(Copy(marked->Text(), 1, 2000));
    cache->Post();
    marked->SetText(marked->Text() + cache->FieldByName(u"Temp_Tables")->AsString());
  }
  if (marked->Count() > 0 && Pos(u"--preload", body) > 0) PreloadTables(body);
  // The last of equal names stays.
  for (int i = marked->Count() - 1; i >= 0; --i)
    for (int j = i + 1; j < marked->Count(); ++j)
      if (marked->Strings(i) == marked->Strings(j)) {
        marked->Delete(i);
        break;
      }
  return true;
}

void TChangesTracer::PreloadTables(const String& body) {
  auto* minder = Owner() != nullptr && Owner()->Name() == u"Minder" ? dynamic_cast<TCustomMinder*>(Owner()) : nullptr;
  TStringList lines;
  lines.SetText(body);
  for (int l = 0; l < lines.Count(); ++l) {
    if (!StartsWith(Trim(lines.Strings(l)), u"--preload")) continue;
    double previous = 0;
    for (const String& name : PreloadNames(lines.Strings(l))) {
      const double tableId = GetTableId(Copy(name, 3, 1 << 30));
      if (tableId <= 0 || GetTableInfo(tableId) == nullptr) {
        WriteLog(u"Триггер", u"Не найдена таблица предзагрузки '" + name + u"'", llWarning, String(), String());
        continue;
      }
      if (minder == nullptr) {
        previous = tableId;
        continue;
      }
      if (EnvironmentDataSet(minder->State().Environment, tableId) != nullptr) {
        previous = tableId;
        continue;
      }
      if (previous == 0) break;
      const TTableInfo* master = GetTableInfo(previous);
      const TTableReference* reference = nullptr;
      for (const TTableReference& r : master->References)
        if (r.ForeignTableId == tableId) {
          reference = &r;
          break;
        }
      TDataSet* masterRows = EnvironmentDataSet(minder->State().Environment, previous);
      if (reference == nullptr || masterRows == nullptr) break;
      const String foreignKey = GetFieldName(reference->ForeignFieldId);
      const String masterField = GetFieldName(reference->MasterFieldId);

      TCustomMinder* root = minder->GetRootMinder(true);
      AnsiString text;
      TPacker search(&text);
      search.AutoUpdate = false;
      // The condition's kind goes before FORM_MODE, as the servers have always received it; the
      // condition below fills it in.
      search.AddInteger(foreignKey + u"_Search_Type", dynoforms::kSearchEqual);
      search.AddDouble(u"FORM_MODE", 1);
      const String values = root->GetFieldValueList(masterField, u",", masterRows, reference->MasterTableId);
      if (!values.empty() && values != u"0") {
        dynoforms::AddKeyListCondition(search, foreignKey, values);
      } else {
        dynoforms::AddKeyCondition(search, foreignKey, 0);
      }
      if (reference->ReferenceTypeId == 4) {
        search.AddDouble(dynoforms::kSearchInTableId, reference->BundleTableId);
        search.AddDouble(u"Sub_Table_ID", reference->ForeignTableId);
      } else {
        search.AddDouble(dynoforms::kSearchInTableId, reference->ForeignTableId);
      }
      const String storageName = u"mdStorage" + FloatToStr(reference->ForeignTableId);
      auto* storage = dynamic_cast<TdxMemDataFast*>(root->FindComponent(storageName));
      if (storage == nullptr) {
        storage = new TdxMemDataFast(root);
        storage->SetName(storageName);
      }
      if (TClientStoreDynoforms* store = TClientStoreDynoforms::Instance()) store->GetTableData(search, storage);

      bool registered = false;
      for (const TMinderDataSet& d : root->State().MinderDataSets) registered = registered || d.TableID == tableId;
      if (!registered && root->State().ChangesTracer != nullptr) {
        TMinderDataSet entry;
        entry.DataSet = storage;
        entry.TableID = tableId;
        entry.PacketIndex =
            root->State().ChangesTracer->AddDataSet(storage, GetPrimaryKeyField(tableId), true, -1, tableId);
        root->State().MinderDataSets.push_back(entry);
        if (minder->State().AliasNumber >= 0) {
          const String alias = IntToStr(minder->State().AliasNumber);
          root->State().ManualParameters.push_back(
              {u"Table" + IntToStr(entry.PacketIndex) + u".ParentTableAlias" + alias, minder->State().AliasNumber, 5});
        }
      }
      previous = tableId;
    }
  }
}
