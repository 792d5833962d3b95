#include "DynoForms/DirectoryCache.h"

#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/System/LoadingProgress.h"
#include "Utils/Log/Log.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Data/MemDataStream.h"
#include "Utils/Metadata/MetadataCache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace dynoforms {

namespace {

// Tables that come another way: the first three with the database description, the list itself
// above, the delimiters with the logon.
bool LoadedElsewhere(const String& name) {
  return name == u"TABLES" || name == u"TABLES_FIELDS" || name == u"TABLES_REFERENCES" || name == u"DIRECTORIES" ||
         name == u"SYSTEM_DELIMITER";
}

bool EndsWith(const String& text, const String& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Advances the loading window by a step per directory; fractions add up until they make one.
class TProgressSteps {
 public:
  void Start(int rows) {
    utils::ILoadingProgress* progress = utils::LoadingProgress();
    if (progress == nullptr) return;
    progress->AddProgress(2);
    progress->Renew();
    if (rows > 0) step_ = (100.0 - progress->Progress()) / rows;
  }
  void Advance() {
    utils::ILoadingProgress* progress = utils::LoadingProgress();
    if (progress == nullptr) return;
    if (step_ >= 1) {
      progress->SetProgress(static_cast<int>(progress->Progress() + step_));
    } else {
      fraction_ += step_;
      if (fraction_ >= 1) {
        progress->AddProgress(1);
        fraction_ = 0;
      }
    }
    progress->Renew();
  }

 private:
  double step_ = 0;
  double fraction_ = 0;
};

}  // namespace

String DirectoryFileName(const String& folder, const String& directoryIdText) {
  return folder + u"_dir" + directoryIdText + u".md";
}

TdxMemData* FindOrCreateTable(TComponent* owner, const String& name) {
  if (auto* table = dynamic_cast<TdxMemData*>(owner->FindComponent(name))) return table;
  auto* table = new TdxMemDataFast(owner);
  table->SetName(name);
  return table;
}

void ReplaceCacheFile(TdxCustomMemData* table, const String& fileName) {
  if (!table->Active()) {
    DeleteFile(fileName);
    return;
  }
  // Written beside and renamed into place: a crash or a second copy of the program never leaves
  // half a cache file that the next start would read. Not flushed: a crash soon after may leave the
  // name empty, zero-filled or cut short, which fails the reading and is fetched again; the list is
  // written last, so it never names a version newer than the files renamed before it.
  TMemoryStream memory;
  table->SaveToStream(memory);
  WriteFileAtomically(fileName,
                      std::string_view(static_cast<const char*>(memory.Memory()), static_cast<std::size_t>(memory.Size())),
                      u"Cannot write " + fileName, TFileFlush::Unflushed);
}

namespace {

bool LocateField(TDataSet* tablesFields, double tableId, const String& fieldName) {
  return tablesFields->Locate(u"Table_ID;Field_Name", VarArrayOf({tableId, fieldName}), {});
}

// Locate(tablesFields, tableId, fieldName) puts the metadata's cursor on the field's row, or
// answers false.
template <class Locate>
void SetupFields(TDataSet* table, TDataSet* tablesFields, double tableId, Locate locate) {
  // The metadata's columns, looked up at the first field found there.
  TField* caption = nullptr;
  TField* visible = nullptr;
  TField* linkedTable = nullptr;
  for (TField* field : *table->Fields()) {
    const String upper = UpperCase(field->FieldName());
    if (upper == u"RECID" || upper == u"NEWID" || upper == u"LVL") {
      field->SetVisible(false);
      continue;
    }
    if (tablesFields == nullptr || !tablesFields->Active() || !locate(tablesFields, tableId, field->FieldName()))
      continue;
    if (caption == nullptr) {
      caption = tablesFields->FieldByName(u"Field_Caption");
      visible = tablesFields->FieldByName(u"Visible_Bool");
      linkedTable = tablesFields->FieldByName(u"Table_ID_Field_ID");
    }
    field->SetDisplayLabel(caption->AsString());
    field->SetVisible(utils::FieldTrue(visible));
    if (EndsWith(upper, u"_ID") || utils::FieldNumber(linkedTable) > 0) field->SetVisible(false);
    int width = static_cast<int>(field->DisplayLabel().size());
    if (field->Size() > 30) width = 30;
    if (field->DataType() == ftDate || field->DataType() == ftTime) width = 10;
    field->SetDisplayWidth(width);
  }
}

bool IsNumberType(TFieldType type) {
  return type == ftFloat || type == ftCurrency || type == ftInteger || type == ftSmallint || type == ftWord ||
         type == ftLargeint || type == ftAutoInc;
}

// The Table_ID of every row of the list (0 for none, as the loop reads it), read without moving its
// cursor; empty when they cannot be read so, and then every table's rows are gathered.
std::vector<double> ListedTableIds(TdxMemData* list) {
  const TdxMemRecordReader reader(*list);
  const TdxMemField* field = reader.Find(list->FindField(u"Table_ID"));
  if (field == nullptr || !IsNumberType(field->DataType)) return {};
  std::vector<double> ids;
  ids.reserve(static_cast<std::size_t>(reader.Count()));
  for (int i = 0; i < reader.Count(); ++i) ids.push_back(TdxMemRecordReader::Number(reader.Record(i), field));
  return ids;
}

}  // namespace

void SetupDirectoryFields(TDataSet* table, TDataSet* tablesFields, double tableId) {
  SetupFields(table, tablesFields, tableId, LocateField);
}

void SetupDirectoryFields(TDataSet* table, TDataSet* tablesFields, double tableId, const TTableFieldRows& rows) {
  SetupFields(table, tablesFields, tableId, [&rows](TDataSet* fields, double id, const String& name) {
    const int row = rows.Find(id, name);
    if (row == TTableFieldRows::kAskLocate) return LocateField(fields, id, name);
    if (row < 0) return false;
    fields->SetRecNo(row + 1);
    return true;
  });
}

TTableFieldRows::TTableFieldRows(TDataSet* tablesFields, std::vector<double> tableIds) {
  auto* mem = dynamic_cast<TdxCustomMemData*>(tablesFields);
  if (mem == nullptr || !mem->Active() || mem->State() != dsBrowse) return;
  TField* id = mem->FindField(u"Table_ID");
  TField* name = mem->FindField(u"Field_Name");
  if (id == nullptr || name == nullptr) return;
  auto reader = std::make_unique<TdxMemRecordReader>(*mem);
  tableId_ = reader->Find(id);
  name_ = reader->Find(name);
  if (tableId_ == nullptr || name_ == nullptr || !IsNumberType(tableId_->DataType) || name_->DataType != ftString)
    return;
  nameSize_ = name->Size();
  some_ = !tableIds.empty();
  std::erase_if(tableIds, [](double v) { return std::isnan(v); });
  std::sort(tableIds.begin(), tableIds.end());
  tableIds.erase(std::unique(tableIds.begin(), tableIds.end()), tableIds.end());
  wanted_ = std::move(tableIds);
  // The walk reads one value of each record, scattered over the heap: ask for the records ahead.
  // A table's rows mostly come together, so the last table's answer serves the next row.
  constexpr int kAhead = 8;
  const int count = reader->Count();
  double lastId = std::numeric_limits<double>::quiet_NaN();
  std::vector<int>* lastRows = nullptr;
  for (int i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(reader->Record(i + kAhead));
    const std::uint8_t* record = reader->Record(i);
    if (TdxMemRecordReader::IsNull(record, tableId_)) continue;
    const double tableId = TdxMemRecordReader::Number(record, tableId_);
    if (!(tableId == lastId)) {
      lastId = tableId;
      lastRows = some_ && !std::binary_search(wanted_.begin(), wanted_.end(), tableId) ? nullptr : &rows_[tableId];
    }
    if (lastRows != nullptr) lastRows->push_back(i);
  }
  reader_ = std::move(reader);
}

TTableFieldRows::~TTableFieldRows() = default;

int TTableFieldRows::Find(double tableId, const String& fieldName) const {
  // Locate turns its keys into the columns' stored forms: a whole id within 32 bits and a short
  // ASCII name keep their value there, so equal values are equal stored values.
  if (reader_ == nullptr || !(std::trunc(tableId) == tableId) || std::fabs(tableId) > 2147483647.0 ||
      fieldName.empty() || fieldName.size() > static_cast<std::size_t>(nameSize_))
    return kAskLocate;
  for (const char16_t c : fieldName)
    if (c == 0 || c > 0x7F) return kAskLocate;
  if (some_ && !std::binary_search(wanted_.begin(), wanted_.end(), tableId)) return kAskLocate;
  const auto it = rows_.find(tableId);
  if (it == rows_.end()) return -1;
  // An ASCII name equals a stored text only byte for byte: the code page keeps ASCII as it is.
  const auto same = [&fieldName](std::string_view bytes) {
    return bytes.size() == fieldName.size() &&
           std::equal(bytes.begin(), bytes.end(), fieldName.begin(),
                      [](char b, char16_t c) { return static_cast<unsigned char>(b) == c; });
  };
  for (const int row : it->second)
    if (same(TdxMemRecordReader::Bytes(reader_->Record(row), name_))) return row;
  return -1;
}

bool LoadDirectoryFile(TdxMemData* table, const String& fileName, TDataSet* tablesFields, double tableId,
                       const TTableFieldRows* rows) {
  try {
    TMemoryStream stream;
    stream.LoadFromFile(fileName);
    stream.SetPosition(0);
    // The file decides the columns: the table's old ones go.
    table->Close();
    while (table->FieldCount() > 1) delete table->Fields()->Fields(table->FieldCount() - 1);
    table->CreateFieldsFromStream(stream);
    if (table->FieldCount() <= 1) return false;
    {
      // Reading stops quietly at a row the file ends inside: a copy cut short is no copy.
      stream.SetPosition(0);
      TdxMemDataStreamReader whole(nullptr, stream);
      if (!whole.ReadHeader() || !whole.SkipRecords()) {
        WriteLog(u"Кэш справочников", fileName + u": файл обрезан", llWarning);
        table->Close();
        return false;
      }
    }
    if (rows != nullptr)
      SetupDirectoryFields(table, tablesFields, tableId, *rows);
    else
      SetupDirectoryFields(table, tablesFields, tableId);
    stream.SetPosition(0);
    table->LoadFromStream(stream);
    return true;
  } catch (const Exception& e) {
    // A damaged copy is fetched again instead of failing every later start.
    WriteLog(u"Кэш справочников", fileName + u": " + e.Message(), llWarning);
    table->Close();
    return false;
  }
}

namespace {

// A directory the owner holds whose server copy is newer than the list as last written, or that the
// list did not name then.
bool Changed(TDataSet* cachedList, const String& directoryIdText, TDateTime changedAt, TComponent* held) {
  if (held == nullptr) return false;
  if (!cachedList->Locate(u"Directory_ID", Variant(directoryIdText), {})) return true;
  return cachedList->FieldByName(u"Changed_At")->AsDateTime() < changedAt;
}

}  // namespace

bool NeedsFetch(TDataSet* cachedList, const String& directoryIdText, TDateTime changedAt, const String& tableName,
                const String& folder) {
  if (cachedList == nullptr || !cachedList->Active() || cachedList->RecordCount() == 0) return true;
  if (!cachedList->Locate(u"Directory_ID", Variant(directoryIdText), {})) return true;
  if (cachedList->FieldByName(u"Changed_At")->AsDateTime() < changedAt) return true;
  if (tableName == u"MAIN_MENU_ITEMS") return true;
  return !FileExists(DirectoryFileName(folder, directoryIdText));
}

TDirectoryLoadResult LoadDirectories(const TDirectoryLoad& load) {
  TComponent* owner = load.Owner;
  TDataSet* tables = dynamic_cast<TDataSet*>(owner->FindComponent(u"mddirTABLES"));
  TDataSet* tablesFields = dynamic_cast<TDataSet*>(owner->FindComponent(u"mddirTABLES_FIELDS"));
  auto cached = std::make_unique<TdxMemDataFast>(nullptr);
  TProgressSteps progress;

  TdxMemData* list = nullptr;
  std::unique_ptr<TdxMemDataFast> fresh;
  if (load.ChangedOnly) {
    fresh = std::make_unique<TdxMemDataFast>(nullptr);
    list = fresh.get();
    load.FetchList(list);
    if (!list->Active() || list->RecordCount() == 0) return TDirectoryLoadResult::Done;
    cached->CreateFieldsFromDataSet(list);
    cached->Open();
    const String listFile = load.Folder + kDirectoryListFileName;
    // Without the list as last written nothing tells what changed: the next logon reads them all.
    if (!FileExists(listFile)) return TDirectoryLoadResult::Done;
    try {
      cached->LoadFromBinaryFile(listFile);
    } catch (const Exception& e) {
      WriteLog(u"Кэш справочников", listFile + u": " + e.Message(), llWarning);
      return TDirectoryLoadResult::Done;
    }
  } else if (load.DirectoryId == 0) {
    list = FindOrCreateTable(owner, u"mddirDIRECTORIES");
    load.FetchList(list);
    if (!list->Active() || list->RecordCount() == 0) return TDirectoryLoadResult::NoRoles;
    progress.Start(list->RecordCount());
    cached->CreateFieldsFromDataSet(list);
    cached->Open();
    const String listFile = load.Folder + kDirectoryListFileName;
    if (FileExists(listFile)) {
      try {
        cached->LoadFromBinaryFile(listFile);
      } catch (const Exception& e) {
        // An unreadable list makes every directory count as new.
        WriteLog(u"Кэш справочников", listFile + u": " + e.Message(), llWarning);
        cached->Close();
      }
    }
  } else {
    list = dynamic_cast<TdxMemData*>(owner->FindComponent(u"mddirDIRECTORIES"));
    if (list == nullptr) return TDirectoryLoadResult::Done;
  }
  if (!list->Active()) return TDirectoryLoadResult::Done;

  // Gathered at the first directory that wants it, for the tables of the list: the metadata stays
  // as it is through the loop.
  std::unique_ptr<TTableFieldRows> fieldRows;
  const auto metadataRows = [&]() -> const TTableFieldRows& {
    if (fieldRows == nullptr) fieldRows = std::make_unique<TTableFieldRows>(tablesFields, ListedTableIds(list));
    return *fieldRows;
  };
  for (list->First(); !list->Eof(); list->Next()) {
    TField* idField = list->FieldByName(u"Directory_ID");
    const double directoryId = utils::FieldNumber(idField);
    const String idText = idField->AsString();
    if (load.DirectoryId > 0 && load.DirectoryId != directoryId) continue;

    const double tableId = utils::FieldNumber(list->FieldByName(u"Table_ID"));
    // A directory whose table the description lacks has no name to load it under.
    if (tables == nullptr || !tables->Active() || !tables->Locate(u"Table_ID", tableId, {})) {
      WriteLog(u"Справочник без таблицы", u"Directory_ID " + idText + u", Table_ID " + FloatToStr(tableId),
               llWarning);
      continue;
    }
    const String name = tables->FieldByName(u"TABLE_NAME")->AsString();
    if (utils::FieldNumber(tables->FieldByName(u"Link_Object_Class_ID")) == kSearchPickedClass) continue;
    if (LoadedElsewhere(name)) continue;

    const String fileName = DirectoryFileName(load.Folder, idText);
    const TDateTime changedAt = list->FieldByName(u"Changed_At")->AsDateTime();
    if (load.ChangedOnly && !Changed(cached.get(), idText, changedAt, owner->FindComponent(u"mddir" + name))) continue;
    bool fetch = load.DirectoryId != 0 || load.ChangedOnly || NeedsFetch(cached.get(), idText, changedAt, name, load.Folder);
    TdxMemData* table = FindOrCreateTable(owner, u"mddir" + name);
    if (!fetch && !LoadDirectoryFile(table, fileName, tablesFields, tableId, &metadataRows())) fetch = true;
    if (fetch) {
      // A failed fetch leaves no file, so the next load asks the server again.
      DeleteFile(fileName);
      if (!load.FetchDirectory(table, directoryId)) return TDirectoryLoadResult::Failed;
      // Labels and visibility as a table read from its file gets them.
      SetupDirectoryFields(table, tablesFields, tableId, metadataRows());
      ReplaceCacheFile(table, fileName);
    }
    progress.Advance();
  }

  ReplaceCacheFile(list, load.Folder + kDirectoryListFileName);
  return TDirectoryLoadResult::Done;
}

}  // namespace dynoforms
