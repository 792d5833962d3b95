// Reloading what a browse or search window shows: a directory from the directories service into
// the table the window shows, with its cache file rewritten for the next start; any other table
// through the window's fetch routine with the request it was opened with.

#include "Selector/Selector.h"

#include "ConnectionsManager/ClientRemoteObjectStore.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "DynoForms/DirectoryCache.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Rtl/Files.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemData.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

#include <optional>

namespace {

// The refresh mark on btnRefresh: set for the whole refresh, however it ends.
class TRefreshMark {
 public:
  explicit TRefreshMark(TComponent* button) : button_(button) { button_->SetTag(1); }
  ~TRefreshMark() { button_->SetTag(0); }

 private:
  TComponent* button_;
};

TcxGridTableView* LastLevelView(TcxGrid* grid) {
  TcxGridLevel* level = grid->Levels();
  while (level != nullptr && level->Count() > 0) level = level->Items(level->Count() - 1);
  return level != nullptr ? dynamic_cast<TcxGridTableView*>(level->GridView()) : nullptr;
}

}  // namespace

void TSelector::RefreshData(TObject*) {
  if (FForm == nullptr) return;
  TComponent* main = FForm->FindComponent(u"grdMain");
  if (main == nullptr) return;
  TComponent* button = FForm->FindComponent(u"btnRefresh");
  if (button != nullptr && button->Tag() == 1) return;
  std::optional<TRefreshMark> mark;
  if (button != nullptr) mark.emplace(button);

  auto* tree = dynamic_cast<TcxDBTreeList*>(main);
  auto* grid = dynamic_cast<TcxGrid*>(main);
  TcxGridTableView* view = grid != nullptr ? LastLevelView(grid) : nullptr;
  TDataSource* source = tree != nullptr ? tree->DataController()->DataSource()
                                        : view != nullptr ? view->DataController()->DataSource() : nullptr;
  if (source == nullptr) return;
  TDataSet* old = source->DataSet();
  if (old != nullptr) source->SetDataSet(nullptr);
  // Puts the list back on a data source, whatever it holds now.
  auto rebind = [&] {
    if (tree != nullptr)
      tree->DataController()->SetDataSource(source);
    else
      view->DataController()->SetDataSource(source);
  };

  bool oldFreed = false;
  // Whether fresh rows came: after a refusal the strip below keeps what it shows for the old rows.
  bool refreshed = false;
  // A refusal of the user's rights takes away what the list showed: those rows are no longer the
  // user's to see. A paused server or a lost connection keeps them.
  clients::TakeRightsRefusal();
  auto dropRefusedRows = [&] {
    if (auto* rows = dynamic_cast<TdxCustomMemData*>(old); rows != nullptr && clients::TakeRightsRefusal()) {
      rows->Close();
      rows->Open();
    }
  };
  try {
    if (FTableId > 0 && FDirectories != nullptr && FDirectories->Active() &&
        FDirectories->Locate(u"Table_ID", Variant(FTableId), TLocateOptions())) {
      TField* idField = FDirectories->FieldByName(u"Directory_ID");
      const double directoryId = utils::FieldNumber(idField);
      const String idText = idField->AsString();
      auto* table = dynamic_cast<TdxMemData*>(old);
      TClientStoreDirectories* store = TClientStoreDirectories::Instance();
      if (table != nullptr && store != nullptr && store->GetDirectory(table, true, directoryId)) {
        dynoforms::SetupDirectoryFields(table, FTablesFields, FTableId);
        const String fileName = dynoforms::DirectoryFileName(store->GetCacheFolder(), idText);
        DeleteFile(fileName);
        if (FTableName != u"USERS") dynoforms::ReplaceCacheFile(table, fileName);
        refreshed = true;
      } else {
        dropRefusedRows();
      }
      if (old != nullptr) source->SetDataSet(old);
    } else {
      AnsiString requestText = FRequestPacket;
      TPacker request(&requestText);
      TDataSource* fresh = GetDataSource(source, FTableName, 0, FForm, &request, FNotDirectory);
      TDataSet* now = fresh != nullptr ? fresh->DataSet() : nullptr;
      refreshed = now != nullptr;
      if (now == nullptr) {
        // Nothing came back: the rows shown before stay, unless the user may no longer see them.
        dropRefusedRows();
        if (old != nullptr) source->SetDataSet(old);
      } else if (old != nullptr && old != now) {
        const TDataSetNotifyEvent afterScroll = old->AfterScroll;
        const bool named = old->Name() == u"SelectorDataSet";
        // Only a data set the window owns is the window's to free.
        if (old->Owner() == FForm) {
          delete old;
          oldFreed = true;
        }
        if (now->Owner() == FForm && named) {
          now->SetName(u"SelectorDataSet");
          now->AfterScroll = afterScroll;
        }
      }
    }
  } catch (...) {
    if (source->DataSet() == nullptr && old != nullptr && !oldFreed) source->SetDataSet(old);
    rebind();
    throw;
  }
  rebind();
  // The strip of child rows follows the row the list stands on among the fresh rows.
  if (TDataSet* shown = source->DataSet(); refreshed && shown != nullptr && shown->Active() && shown->AfterScroll)
    shown->AfterScroll(shown);
}
