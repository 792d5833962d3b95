#include "Utils/Metadata/MetadataCache.h"

#include "Utils/Metadata/CurrentSession.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/SystemSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

TTableInfoList TablesInfo;
TStringListFast TablesByName;
std::deque<TFldInfo*> FieldsById;
std::deque<TTableReference> TablesReferences;
std::deque<TTableReference*> ReferencesByMasterField;

namespace utils {

CursorKeeper::CursorKeeper(TDataSet* dataSet) : dataSet_(dataSet) {
  if (dataSet_ == nullptr) return;
  if (dataSet_->Active()) bookmark_ = dataSet_->GetBookmark();
  dataSet_->DisableControls();
}

CursorKeeper::~CursorKeeper() {
  if (dataSet_ == nullptr) return;
  try {
    if (!bookmark_.empty() && dataSet_->Active() && dataSet_->BookmarkValid(bookmark_))
      dataSet_->GotoBookmark(bookmark_);
  } catch (...) {
    // The controls must come back even when the row cannot be reached.
  }
  dataSet_->FreeBookmark(bookmark_);
  dataSet_->EnableControls();
}

double FieldFloat(const TField* field) {
  if (field == nullptr || field->IsNull()) return 0;
  return field->AsFloat();
}

bool FieldBool(const TField* field) {
  if (field == nullptr || field->IsNull()) return false;
  if (field->DataType() == ftBoolean) return field->AsBoolean();
  if (field->DataType() == ftString || field->DataType() == ftWideString) {
    const String text = Trim(field->AsString());
    return SameText(text, u"True") || text == u"1";
  }
  return field->AsFloat() != 0;
}

}  // namespace utils

namespace {

using utils::FieldBool;
using utils::FieldFloat;

constexpr char16_t kLogTitle[] = u"LoadDBDescription";

void LogInconsistency(const String& text) { WriteLog(kLogTitle, text, llWarning); }

String IdText(double id) { return FloatToStr(id); }

// A number column as a 32-bit integer, cut towards zero; out of range is 0.
int FieldInt(const TField* field) {
  const double v = FieldFloat(field);
  if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;
  return static_cast<int>(v);
}

String FieldText(const TField* field) {
  return field == nullptr || field->IsNull() ? String() : field->AsString();
}

// An id column; NaN for null, so that a null id equals nothing.
double FieldId(const TField* field) {
  return field == nullptr || field->IsNull() ? std::numeric_limits<double>::quiet_NaN() : field->AsFloat();
}

bool Readable(TDataSet* ds) { return ds != nullptr && ds->Active(); }

// Walks every row of a data set from the first, with its controls left alone meanwhile.
template <class Row>
void ForEachRow(TDataSet* ds, Row row) {
  if (!Readable(ds)) return;
  ds->DisableControls();
  struct Enable {
    TDataSet* ds;
    ~Enable() { ds->EnableControls(); }
  } enable{ds};
  for (ds->First(); !ds->Eof(); ds->Next()) row();
}

// Case folding of names as the system compares them: A-Z and А-Я only.
char16_t FoldNameChar(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 32);
  return c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldNameChar(a[i]) != FoldNameChar(b[i])) return false;
  return true;
}

// The halving search of the sorted containers: the first equal element met, or null.
template <class Container, class Key>
auto BinaryFind(Container& items, double id, Key key) -> decltype(&items[0]) {
  std::ptrdiff_t low = 0;
  std::ptrdiff_t high = static_cast<std::ptrdiff_t>(items.size()) - 1;
  while (low <= high) {
    const std::ptrdiff_t middle = (low + high) / 2;
    const int c = CompareDouble(key(items[static_cast<std::size_t>(middle)]), id);
    if (c < 0) {
      low = middle + 1;
    } else {
      if (c == 0) return &items[static_cast<std::size_t>(middle)];
      high = middle - 1;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- columns

struct TableColumns {
  explicit TableColumns(TDataSet* ds)
      : id(ds->FieldByName(u"Table_ID")),
        name(ds->FieldByName(u"Table_Name")),
        caption(ds->FieldByName(u"Table_Caption")),
        primaryKey(ds->FieldByName(u"Primary_Key_Field")),
        sequence(ds->FieldByName(u"Sequence_ID")),
        linkClass(ds->FieldByName(u"Link_Object_Class_ID")),
        tree(ds->FieldByName(u"Tree_Bool")),
        isVirtual(ds->FieldByName(u"Virtual_Bool")),
        canInsert(ds->FieldByName(u"User_Can_Insert_Bool")),
        canUpdate(ds->FieldByName(u"User_Can_Update_Bool")),
        canDelete(ds->FieldByName(u"User_Can_Delete_Bool")),
        canUnion(ds->FieldByName(u"User_Can_Union_Bool")),
        newAfterSave(ds->FieldByName(u"New_After_Save_Bool")),
        noClose(ds->FindField(u"NOCLOSE_AFTER_SAVE_BOOL")),
        history(ds->FindField(u"HISTORY_BOOL")),
        extSearch(ds->FindField(u"EXT_SEARCH_ENABLED_BOOL")),
        refreshTimeout(ds->FindField(u"BROWSER_REFRESH_TIMEOUT")),
        langResource(ds->FindField(u"LANG_RESOURCE_ID")) {}

  void Read(TTableInfo& t) const {
    t.ExtSearchEnabled = FieldBool(extSearch);
    t.Tree = FieldBool(tree);
    t.Virtual = FieldBool(isVirtual);
    t.UserCanInsert = FieldBool(canInsert);
    t.UserCanUpdate = FieldBool(canUpdate);
    t.UserCanDelete = FieldBool(canDelete);
    t.UserCanUnion = FieldBool(canUnion);
    t.NewAfterSave = FieldBool(newAfterSave);
    t.NoCloseAfterSave = FieldBool(noClose);
    t.History = FieldBool(history);
    t.TableId = FieldFloat(id);
    t.SequenceId = FieldFloat(sequence);
    t.LinkObjectClassId = FieldFloat(linkClass);
    t.LangResourceId = FieldFloat(langResource);
    t.BrowserRefreshTimeout = FieldFloat(refreshTimeout);
    t.TableName = FieldText(name);
    t.TableCaption = FieldText(caption);
    t.PrimaryKeyField = FieldText(primaryKey);
  }

  TField *id, *name, *caption, *primaryKey, *sequence, *linkClass, *tree, *isVirtual, *canInsert, *canUpdate,
      *canDelete, *canUnion, *newAfterSave;
  TField *noClose, *history, *extSearch, *refreshTimeout, *langResource;
};

struct FieldColumns {
  explicit FieldColumns(TDataSet* ds)
      : id(ds->FieldByName(u"Table_Field_ID")),
        tableId(ds->FieldByName(u"Table_ID")),
        name(ds->FieldByName(u"Field_Name")),
        caption(ds->FieldByName(u"Field_Caption")),
        dataType(ds->FieldByName(u"Data_Type_ID")),
        size(ds->FieldByName(u"Field_Size")),
        precision(ds->FieldByName(u"Field_Precision")),
        nullable(ds->FieldByName(u"Field_NULLable_Type_ID")),
        uniqueLevel(ds->FieldByName(u"Unique_Level_Percent")),
        visible(ds->FieldByName(u"Visible_Bool")),
        isVirtual(ds->FieldByName(u"Virtual_Bool")),
        canEdit(ds->FieldByName(u"User_Can_Edit_Bool")),
        primaryKey(ds->FieldByName(u"Primary_Key_Bool")),
        simpleSearch(ds->FieldByName(u"Simple_Search_Enabled_Bool")),
        clearOnNew(ds->FieldByName(u"Clear_On_New_Bool")),
        defaultValue(ds->FieldByName(u"Default_Value")),
        format(ds->FieldByName(u"Field_Format")),
        description(ds->FieldByName(u"Field_Description")),
        expression(ds->FieldByName(u"Expression")),
        tableIdField(ds->FieldByName(u"Table_ID_Field_ID")),
        dataTypeIdField(ds->FieldByName(u"Data_Type_ID_Field_ID")),
        exactSearch(ds->FindField(u"EXACT_SEARCH_BOOL")),
        showLinkButton(ds->FindField(u"SHOW_LINK_BUTTON_BOOL")),
        linkClass(ds->FindField(u"Link_Object_Class_ID")),
        groupId(ds->FindField(u"GROUP_ID")),
        langResource(ds->FindField(u"LANG_RESOURCE_ID")) {}

  void Read(TFldInfo& f, double owner) const {
    f.Visible = FieldBool(visible);
    f.Virtual = FieldBool(isVirtual);
    f.UserCanEdit = FieldBool(canEdit);
    f.PrimaryKey = FieldBool(primaryKey);
    f.SimpleSearchEnabled = FieldBool(simpleSearch);
    f.ClearOnNew = FieldBool(clearOnNew);
    f.ExactSearch = FieldBool(exactSearch);
    f.ShowLinkButton = FieldBool(showLinkButton);
    f.DataTypeId = FieldInt(dataType);
    f.FieldSize = FieldInt(size);
    f.FieldPrecision = FieldInt(precision);
    f.UniqueLevelPercent = FieldInt(uniqueLevel);
    f.FieldId = FieldFloat(id);
    f.TableId = owner;
    f.TableIdFieldId = FieldFloat(tableIdField);
    f.DataTypeIdFieldId = FieldFloat(dataTypeIdField);
    f.LinkObjectClassId = FieldFloat(linkClass);
    f.LangResourceId = FieldFloat(langResource);
    f.GroupId = FieldFloat(groupId);
    f.NullableTypeId = FieldFloat(nullable);
    f.FieldName = UpperCase(FieldText(name));
    f.FieldCaption = FieldText(caption);
    f.FieldFormat = FieldText(format);
    f.FieldDescription = FieldText(description);
    f.Expression = FieldText(expression);
    f.DefaultValue = Trim(FieldText(defaultValue));
  }

  TField *id, *tableId, *name, *caption, *dataType, *size, *precision, *nullable, *uniqueLevel, *visible, *isVirtual,
      *canEdit, *primaryKey, *simpleSearch, *clearOnNew, *defaultValue, *format, *description, *expression,
      *tableIdField, *dataTypeIdField;
  TField *exactSearch, *showLinkButton, *linkClass, *groupId, *langResource;
};

struct TriggerColumns {
  explicit TriggerColumns(TDataSet* ds)
      : id(ds->FieldByName(u"System_Trigger_ID")),
        tableId(ds->FieldByName(u"Table_ID")),
        text(ds->FieldByName(u"System_Trigger")),
        type(ds->FieldByName(u"System_Trigger_Type_ID")),
        picture(ds->FieldByName(u"System_Picture_ID")),
        buttonField(ds->FieldByName(u"Button_Field_ID")),
        buttonLocation(ds->FieldByName(u"Button_Location")),
        name(ds->FindField(u"SYSTEM_TRIGGER_NAME")) {}

  void Read(TSystemTrigger& t) const {
    t.TriggerId = FieldFloat(id);
    t.TableId = FieldFloat(tableId);
    t.TriggerText = UpperCase(FieldText(text));
    t.TriggerName = FieldText(name);
    t.TriggerTypeId = FieldFloat(type);
    t.PictureId = FieldFloat(picture);
    t.ButtonFieldId = FieldFloat(buttonField);
    t.ButtonLocation = FieldFloat(buttonLocation);
  }

  TField *id, *tableId, *text, *type, *picture, *buttonField, *buttonLocation;
  TField* name;
};

struct ReferenceColumns {
  explicit ReferenceColumns(TDataSet* ds)
      : id(ds->FieldByName(u"Table_Reference_ID")),
        type(ds->FieldByName(u"Reference_Type_ID")),
        masterTable(ds->FieldByName(u"Master_Table_ID")),
        foreignTable(ds->FieldByName(u"Foreign_Table_ID")),
        masterField(ds->FieldByName(u"Master_Field_ID")),
        foreignField(ds->FieldByName(u"Foreign_Field_ID")),
        bundleTable(ds->FieldByName(u"Bundle_Table_ID")),
        btMasterField(ds->FieldByName(u"BT_Master_Field_ID")),
        btForeignField(ds->FieldByName(u"BT_Foreign_Field_ID")),
        showBefore(ds->FieldByName(u"Show_Before_Field_ID")),
        showInParent(ds->FieldByName(u"Show_In_Parent_Form_Bool")),
        viewInRef(ds->FindField(u"VIEW_IN_REF_ID")),
        showSearchByLink(ds->FindField(u"show_search_by_link_bool")) {}

  void Read(TTableReference& r) const {
    r.ReferenceId = FieldFloat(id);
    r.ReferenceTypeId = FieldFloat(type);
    r.MasterTableId = FieldFloat(masterTable);
    r.ForeignTableId = FieldFloat(foreignTable);
    r.MasterFieldId = FieldFloat(masterField);
    r.ForeignFieldId = FieldFloat(foreignField);
    r.BundleTableId = FieldFloat(bundleTable);
    r.BtMasterFieldId = FieldFloat(btMasterField);
    r.BtForeignFieldId = FieldFloat(btForeignField);
    r.ShowBeforeFieldId = FieldFloat(showBefore);
    r.ViewInRefId = FieldFloat(viewInRef);
    r.ShowInParentForm = FieldBool(showInParent);
    r.ShowSearchByLink = showSearchByLink == nullptr || showSearchByLink->IsNull() || FieldBool(showSearchByLink);
  }

  TField *id, *type, *masterTable, *foreignTable, *masterField, *foreignField, *bundleTable, *btMasterField,
      *btForeignField, *showBefore, *showInParent;
  TField *viewInRef, *showSearchByLink;
};

// ---------------------------------------------------------------- load steps

using TableIndex = std::unordered_map<double, TTableInfo*>;

// Fields by table and name, for the lookups by name that form builders make by the million; the
// first field of a name wins, as in a walk of the table's fields.
struct FieldNameKey {
  double table;
  std::u16string_view name;  // the field's own FieldName, which lives as long as the entry
  bool operator==(const FieldNameKey& other) const { return table == other.table && name == other.name; }
};
struct FieldNameHash {
  std::size_t operator()(const FieldNameKey& k) const {
    return std::hash<std::u16string_view>()(k.name) * 31 + std::hash<double>()(k.table);
  }
};
std::unordered_map<FieldNameKey, TFldInfo*, FieldNameHash>& FieldsByName() {
  static std::unordered_map<FieldNameKey, TFldInfo*, FieldNameHash> index;
  return index;
}

// Directory id and type of the first directory row of each table.
std::unordered_map<double, std::pair<double, double>> ReadDirectories(TDataSet* directories) {
  std::unordered_map<double, std::pair<double, double>> result;
  if (!Readable(directories)) return result;
  TField* table = directories->FieldByName(u"Table_ID");
  TField* id = directories->FieldByName(u"Directory_ID");
  TField* type = directories->FieldByName(u"Directory_Type_ID");
  ForEachRow(directories, [&] {
    const double t = FieldId(table);
    if (!std::isnan(t)) result.emplace(t, std::make_pair(FieldFloat(id), FieldFloat(type)));
  });
  return result;
}

TableIndex ReadTables(TDataSet* tables, TDataSet* directories) {
  TableIndex byId;
  if (!Readable(tables)) return byId;
  const TableColumns columns(tables);
  const auto dirs = ReadDirectories(directories);
  ForEachRow(tables, [&] {
    const double id = FieldId(columns.id);
    if (std::isnan(id)) {
      LogInconsistency(u"Таблица без идентификатора пропущена");
      return;
    }
    if (byId.count(id) != 0) {
      LogInconsistency(u"Идентификатор таблицы " + IdText(id) + u" повторяется: строка пропущена");
      return;
    }
    TTableInfo& t = TablesInfo.emplace_back();
    columns.Read(t);
    if (const auto d = dirs.find(id); d != dirs.end()) {
      t.DirectoryId = d->second.first;
      t.DirectoryTypeId = d->second.second;
    }
    byId.emplace(id, &t);
    TablesByName.AddObject(t.TableName, reinterpret_cast<TObject*>(&t));
  });
  return byId;
}

// A table's fields are the run of rows that starts at its first row; later rows of the same table
// are left out.
void ReadFields(TDataSet* fields, const TableIndex& byId, std::vector<TFldInfo*>& byField) {
  if (!Readable(fields)) return;
  const FieldColumns columns(fields);
  enum class Run { Loading, Done, Reported };
  std::unordered_map<double, Run> runs;
  std::unordered_set<double> unknownTables;
  std::unordered_set<double> fieldIds;
  double previous = std::numeric_limits<double>::quiet_NaN();
  TTableInfo* current = nullptr;
  ForEachRow(fields, [&] {
    const double tableId = FieldId(columns.tableId);
    if (!(tableId == previous)) {
      if (!std::isnan(previous)) {
        if (auto r = runs.find(previous); r != runs.end() && r->second == Run::Loading) r->second = Run::Done;
      }
      previous = tableId;
      current = nullptr;
      if (std::isnan(tableId)) return;
      const auto t = byId.find(tableId);
      if (t == byId.end()) {
        if (unknownTables.insert(tableId).second)
          LogInconsistency(u"Поля таблицы " + IdText(tableId) + u", которой нет в описании, пропущены");
        return;
      }
      auto [run, first] = runs.try_emplace(tableId, Run::Loading);
      if (!first) {
        if (run->second == Run::Done)
          LogInconsistency(u"Поля таблицы " + IdText(tableId) +
                           u" идут не подряд: загружены только поля первой группы строк");
        run->second = Run::Reported;
        return;
      }
      current = t->second;
    }
    if (current == nullptr) return;
    TFldInfo f;
    columns.Read(f, current->TableId);
    if (!fieldIds.insert(f.FieldId).second) {
      LogInconsistency(u"Идентификатор поля " + IdText(f.FieldId) + u" повторяется: поле " + f.FieldName +
                       u" таблицы " + current->TableName + u" пропущено");
      return;
    }
    if (f.DataTypeId < 0 || f.DataTypeId > 9)
      LogInconsistency(u"Поле " + current->TableName + u"." + f.FieldName + u" имеет неизвестный тип данных " +
                       IntToStr(f.DataTypeId));
    TFldInfo& stored = current->Fields.emplace_back(std::move(f));
    byField.push_back(&stored);
    FieldsByName().emplace(FieldNameKey{current->TableId, stored.FieldName}, &stored);
    if (stored.FieldName == u"SYSTEM_DELIMITER_ID") current->SystemDelimiterField = stored.FieldName;
  });
}

void ReadTriggers(TDataSet* triggers, const TableIndex& byId) {
  if (!Readable(triggers)) return;
  const TriggerColumns columns(triggers);
  ForEachRow(triggers, [&] {
    const auto t = byId.find(FieldId(columns.tableId));
    if (t == byId.end()) return;
    columns.Read(t->second->Triggers.emplace_back());
  });
}

// The reason a reference cannot be kept, or empty text.
String ReferenceFault(const TTableReference& r, const TableIndex& tables,
                      const std::unordered_map<double, const TFldInfo*>& fields) {
  const auto table = [&](double id, const char16_t* role) -> String {
    return tables.count(id) == 0 ? String(role) + u" таблица " + IdText(id) + u" не найдена" : String();
  };
  // A field id of 0 names no field; any other must be a field of the given table.
  const auto field = [&](double id, double tableId, const char16_t* role) -> String {
    if (id == 0) return String();
    const auto f = fields.find(id);
    if (f == fields.end()) return String(role) + u" поле " + IdText(id) + u" не найдено";
    if (f->second->TableId != tableId)
      return String(role) + u" поле " + IdText(id) + u" принадлежит таблице " + IdText(f->second->TableId);
    return String();
  };
  for (const String& fault : {table(r.MasterTableId, u"Главная"), table(r.ForeignTableId, u"Подчинённая"),
                              field(r.MasterFieldId, r.MasterTableId, u"Главное"),
                              field(r.ForeignFieldId, r.ForeignTableId, u"Подчинённое")})
    if (!fault.empty()) return fault;
  if (r.BundleTableId != 0) {
    for (const String& fault : {table(r.BundleTableId, u"Связующая"),
                                field(r.BtMasterFieldId, r.BundleTableId, u"Связующее"),
                                field(r.BtForeignFieldId, r.BundleTableId, u"Связующее")})
      if (!fault.empty()) return fault;
  }
  return String();
}

void ReadReferences(TDataSet* references, const TableIndex& byId, const std::vector<TFldInfo*>& byField) {
  if (!Readable(references)) return;
  const ReferenceColumns columns(references);
  if (auto* mem = dynamic_cast<TdxCustomMemData*>(references)) mem->SetSortedField(u"TABLE_REFERENCE_ID");
  std::vector<TTableReference> read;
  ForEachRow(references, [&] { columns.Read(read.emplace_back()); });
  // Whatever order the data set keeps, the container is searched by halving.
  std::stable_sort(read.begin(), read.end(),
                   [](const TTableReference& a, const TTableReference& b) { return a.ReferenceId < b.ReferenceId; });

  std::unordered_map<double, const TFldInfo*> fields;
  fields.reserve(byField.size());
  for (const TFldInfo* f : byField) fields.emplace(f->FieldId, f);

  const TTableReference* previous = nullptr;
  for (const TTableReference& r : read) {
    if (previous != nullptr && previous->ReferenceId == r.ReferenceId) {
      LogInconsistency(u"Идентификатор ссылки " + IdText(r.ReferenceId) + u" повторяется: строка пропущена");
      continue;
    }
    if (const String fault = ReferenceFault(r, byId, fields); !fault.empty()) {
      LogInconsistency(u"Ссылка " + IdText(r.ReferenceId) + u" пропущена: " + fault);
      continue;
    }
    previous = &TablesReferences.emplace_back(r);
  }

  TTableInfo* master = nullptr;
  double masterId = 0;
  for (TTableReference& r : TablesReferences) {
    if (master == nullptr || r.MasterTableId != masterId) {
      masterId = r.MasterTableId;
      master = byId.at(masterId);
    }
    master->References.push_back(r);
    if (r.ReferenceTypeId != 1 && r.ReferenceTypeId != 4) ReferencesByMasterField.push_back(&r);
  }
  std::stable_sort(ReferencesByMasterField.begin(), ReferencesByMasterField.end(),
                   [](const TTableReference* a, const TTableReference* b) {
                     return CompareDouble(a->MasterFieldId, b->MasterFieldId) < 0;
                   });
}

}  // namespace

// ---------------------------------------------------------------- loading

void ClearDBDescription() {
  FieldsByName().clear();
  ReferencesByMasterField.clear();
  FieldsById.clear();
  TablesByName.Clear();
  TablesByName.SetSorted(false);
  TablesReferences.clear();
  TablesInfo.clear();
}

namespace {

// The description as it stood before a load: moved aside whole (a deque's elements keep their
// addresses when it moves), put back when the load fails.
struct TSavedDescription {
  TTableInfoList tables = std::move(TablesInfo);
  std::deque<TFldInfo*> fieldsById = std::move(FieldsById);
  std::deque<TTableReference> references = std::move(TablesReferences);
  std::deque<TTableReference*> byMasterField = std::move(ReferencesByMasterField);
  std::unordered_map<FieldNameKey, TFldInfo*, FieldNameHash> fieldsByName = std::move(FieldsByName());

  void Restore() {
    ClearDBDescription();
    TablesInfo = std::move(tables);
    FieldsById = std::move(fieldsById);
    TablesReferences = std::move(references);
    ReferencesByMasterField = std::move(byMasterField);
    FieldsByName() = std::move(fieldsByName);
    for (TTableInfo& t : TablesInfo) TablesByName.AddObject(t.TableName, reinterpret_cast<TObject*>(&t));
    TablesByName.SetCaseSensitive(false);
    TablesByName.SetSorted(true);
  }
};

}  // namespace

void LoadDBDescription(TDataSet* tables, TDataSet* fields, TDataSet* references, TDataSet* systemTriggers,
                       TDataSet* directories) {
  TSavedDescription saved;
  ClearDBDescription();
  try {
    const TableIndex byId = ReadTables(tables, directories);
    std::vector<TFldInfo*> byField;
    ReadFields(fields, byId, byField);
    ReadTriggers(systemTriggers, byId);
    ReadReferences(references, byId, byField);
    std::stable_sort(byField.begin(), byField.end(),
                     [](const TFldInfo* a, const TFldInfo* b) { return CompareDouble(a->FieldId, b->FieldId) < 0; });
    FieldsById.assign(byField.begin(), byField.end());
    TablesByName.SetCaseSensitive(false);
    TablesByName.SetSorted(true);
  } catch (...) {
    saved.Restore();
    throw;
  }
}

// ---------------------------------------------------------------- lookups

int CompareDouble(double a, double b) {
  if (a < b) return -1;
  if (a == b) return 0;
  return 1;
}

TTableInfo* GetTableInfo(double tableId) {
  if (TTableInfo* t = BinaryFind(TablesInfo, tableId, [](const TTableInfo& t) { return t.TableId; })) return t;
  // The server normally sends the tables in id order; any other order is only slower.
  for (TTableInfo& t : TablesInfo)
    if (t.TableId == tableId) return &t;
  return nullptr;
}

double GetTableId(const String& tableName) {
  int index = 0;
  if (TablesByName.Find(tableName, index))
    return reinterpret_cast<const TTableInfo*>(TablesByName.Objects(index))->TableId;
  for (const TTableInfo& t : TablesInfo)
    if (SameName(t.TableName, tableName)) return t.TableId;
  return 0;
}

String GetTableName(double tableId) {
  const TTableInfo* t = GetTableInfo(tableId);
  return t != nullptr ? t->TableName : String();
}

String GetPrimaryKeyField(double tableId) {
  const TTableInfo* t = GetTableInfo(tableId);
  return t != nullptr ? t->PrimaryKeyField : String();
}

double GetPrimaryKeyFieldId(double tableId) {
  const TTableInfo* t = GetTableInfo(tableId);
  if (t == nullptr) return 0;
  for (const TFldInfo& f : t->Fields)
    if (f.PrimaryKey) return f.FieldId;
  return 0;
}

TFldInfo* GetFieldInfo(double fieldId) {
  TFldInfo** f = BinaryFind(FieldsById, fieldId, [](const TFldInfo* f) { return f->FieldId; });
  return f != nullptr ? *f : nullptr;
}

TFldInfo* GetFieldInfoByName(const String& fieldName, double tableId) {
  const auto& index = FieldsByName();
  const auto found = index.find(FieldNameKey{tableId, fieldName});
  return found != index.end() ? found->second : nullptr;
}

double GetFieldId(const String& fieldName, double tableId) {
  const TFldInfo* f = GetFieldInfoByName(fieldName, tableId);
  return f != nullptr ? f->FieldId : 0;
}

String GetFieldName(double fieldId) {
  const TFldInfo* f = GetFieldInfo(fieldId);
  return f != nullptr ? f->FieldName : String();
}

int GetFieldDataType(double fieldId) {
  const TFldInfo* f = GetFieldInfo(fieldId);
  return f != nullptr ? f->DataTypeId : 0;
}

String GetFieldFormat(const String& fieldName, double tableId) {
  const TFldInfo* f = GetFieldInfoByName(fieldName, tableId);
  return f != nullptr ? f->FieldFormat : String();
}

bool TableHasTableIdSourceField(double tableId, double fieldId) {
  const TTableInfo* t = GetTableInfo(tableId);
  if (t == nullptr) return false;
  for (const TFldInfo& f : t->Fields)
    if (f.TableIdFieldId == fieldId) return true;
  return false;
}

TTableReference* GetTableReference(double referenceId) {
  return BinaryFind(TablesReferences, referenceId, [](const TTableReference& r) { return r.ReferenceId; });
}

TTableReference* GetReferenceByMasterField(double fieldId) {
  TTableReference** r =
      BinaryFind(ReferencesByMasterField, fieldId, [](const TTableReference* r) { return r->MasterFieldId; });
  return r != nullptr ? *r : nullptr;
}

double GetLinkedTableId(double fieldId) {
  const TFldInfo* f = GetFieldInfo(fieldId);
  if (f == nullptr) return 0;
  const TTableReference* r = GetReferenceByMasterField(f->FieldId);
  if (r == nullptr) return 0;
  const TTableInfo* t = GetTableInfo(r->ForeignTableId);
  return t != nullptr ? t->TableId : 0;
}

TTableReference* FindSubTableReference(double tableId, double foreignTableId) {
  TTableInfo* t = GetTableInfo(tableId);
  if (t == nullptr) return nullptr;
  for (TTableReference& r : t->References)
    if (r.ReferenceTypeId == 1 && r.ShowInParentForm && r.ForeignTableId == foreignTableId) return &r;
  return nullptr;
}

TTableReference* FindReferenceShownBeforeField(TTableInfo* tableInfo, double fieldId) {
  if (tableInfo == nullptr) return nullptr;
  for (TTableReference& r : tableInfo->References)
    if (r.ShowBeforeFieldId == fieldId) return &r;
  return nullptr;
}

TTableReference* FindReferenceByMaster(double id, int mode) {
  for (TTableReference& r : TablesReferences)
    if ((mode == 0 ? r.MasterTableId : r.MasterFieldId) == id) return &r;
  return nullptr;
}

double GetReferenceIdByTables(double masterTableId, double foreignTableId, TDataSet* references) {
  if (!Readable(references)) return 0;
  utils::CursorKeeper keep(references);
  if (!references->Locate(u"Master_Table_Id;Foreign_Table_Id", VarArrayOf({masterTableId, foreignTableId}), {}))
    return 0;
  return FieldFloat(references->FieldByName(u"Table_Reference_Id"));
}

double GetLinkObjectClassId(const String& fieldName, double tableId, double preferredTableId) {
  const TTableInfo* t = GetTableInfo(preferredTableId);
  if (t == nullptr) t = GetTableInfo(tableId);
  if (t == nullptr) return 0;
  if (!fieldName.empty()) {
    const TFldInfo* field = nullptr;
    for (const TFldInfo& f : t->Fields)
      if (SameName(f.FieldName, fieldName)) {
        field = &f;
        break;
      }
    if (field != nullptr && std::trunc(field->LinkObjectClassId) != 0) return std::trunc(field->LinkObjectClassId);
    // No field of that name: no reference either (field id 0 would match a null master field).
    if (const TTableReference* r = field != nullptr ? GetReferenceByMasterField(field->FieldId) : nullptr) {
      t = GetTableInfo(r->ForeignTableId);
      if (t == nullptr) return 0;
    }
  }
  return t->LinkObjectClassId;
}

// ---------------------------------------------------------------- record previews

namespace {

// Calls row() for each preview row of the table, in the data set's order.
template <class Row>
void ForEachPreviewRow(TDataSet* preview, double tableId, Row row) {
  if (!Readable(preview)) return;
  utils::CursorKeeper keep(preview);
  if (!preview->Locate(u"Table_ID", tableId, {})) return;
  TField* table = preview->FieldByName(u"Table_ID");
  TField* field = preview->FieldByName(u"Table_Field_ID");
  for (; !preview->Eof() && FieldId(table) == tableId; preview->Next()) {
    const TFldInfo* f = GetFieldInfo(FieldFloat(field));
    if (f != nullptr) row(*f);
  }
}

String WithoutIdSuffix(const String& name) {
  return name.size() >= 3 && name.compare(name.size() - 3, 3, u"_ID") == 0 ? name.substr(0, name.size() - 3) : name;
}

}  // namespace

String GetPreviewFieldNames(double tableId, TDataSet* previewFields) {
  String names;
  ForEachPreviewRow(previewFields, tableId, [&](const TFldInfo& f) { names += WithoutIdSuffix(f.FieldName) + u";"; });
  if (!names.empty()) names.pop_back();
  return names;
}

String GetRecordPreviewText(TDataSet* record, TDataSet* previewFields, double tableId) {
  if (record == nullptr) return String();
  String text;
  TField* prefix = Readable(previewFields) ? previewFields->FieldByName(u"Prefix") : nullptr;
  ForEachPreviewRow(previewFields, tableId, [&](const TFldInfo& f) {
    const TField* value = record->FindField(WithoutIdSuffix(f.FieldName));
    if (value == nullptr) return;
    String p = FieldText(prefix);
    text += (p.empty() ? String(u" ") : p) + value->Text();
  });
  return Trim(text);
}

String GetFirstPreviewFieldFormat(double tableId, TDataSet* previewFields) {
  if (!Readable(previewFields)) return u"0";
  utils::CursorKeeper keep(previewFields);
  if (!previewFields->Locate(u"Table_ID;SEE_BY_ORDER_NUMBER", VarArrayOf({tableId, 1}), {})) return u"0";
  const TFldInfo* f = GetFieldInfo(FieldFloat(previewFields->FieldByName(u"Table_Field_ID")));
  return f != nullptr ? f->FieldFormat : String(u"0");
}

// ---------------------------------------------------------------- fields of a memory table

void CreateTableFields(TdxMemData* dataSet, double tableId, bool skipVirtual, bool serviceFields) {
  if (dataSet == nullptr) return;
  dataSet->Close();
  while (dataSet->FieldCount() > 0) delete dataSet->Fields()->Fields(dataSet->FieldCount() - 1);
  const auto add = [dataSet](TField* field, const String& name, bool visible) {
    field->SetFieldName(name);
    field->SetVisible(visible);
    field->SetDataSet(dataSet);
    return field;
  };
  add(new TFloatField(dataSet), u"RecID", false);
  if (const TTableInfo* t = GetTableInfo(tableId)) {
    for (const TFldInfo& f : t->Fields) {
      if (skipVirtual && f.Virtual) continue;
      TField* field = nullptr;
      switch (f.DataTypeId) {
        case 1:
        case 2:
        case 9:
          field = new TStringField(dataSet);
          field->SetSize(f.FieldSize);
          break;
        case 3:
        case 4: field = new TDateTimeField(dataSet); break;
        case 5:
        case 6: field = new TFloatField(dataSet); break;
        case 7: field = new TBooleanField(dataSet); break;
        case 8: field = new TBlobField(dataSet); break;
        default: continue;
      }
      field->SetDisplayLabel(f.FieldCaption);
      add(field, f.FieldName, f.Visible);
    }
  }
  if (serviceFields) {
    add(new TFloatField(dataSet), u"NewID", false);
    add(new TBooleanField(dataSet), u"Sys_Is_Deleted_Row", false)->SetDefaultExpression(u"False");
  }
}

// ---------------------------------------------------------------- session

bool IsSystemAdministrator() {
  const auto session = CurrentSession();
  return session.has_value() && session->SystemAdministrator;
}

bool ShowIds() {
  if (!IsSystemAdministrator() || SystemSettings == nullptr) return false;
  try {
    return SystemSettings->Read(u"SHOW_IDS", false) == u"1";
  } catch (const Exception&) {
    return false;  // a value of another type is no "1"
  }
}
