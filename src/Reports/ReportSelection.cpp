#include "Reports/ReportSelection.h"

#include "Platform/Cx/cxGrid.h"
#include "Platform/Rtl/Files.h"
#include "Utils/Metadata/MetadataCache.h"

namespace reports {

TSelectedKeys SelectedKeys(TComponent* window, double keyTableId, double gridTableId) {
  TSelectedKeys out;
  if (window == nullptr) return out;
  out.Grid = window->FindComponent(u"grd" + GetTableName(gridTableId));
  if (out.Grid == nullptr) out.Grid = window->FindComponent(u"grdMain");
  auto* grid = dynamic_cast<TcxGrid*>(out.Grid);
  auto* view = grid != nullptr && grid->ViewCount() > 0 ? dynamic_cast<TcxGridTableView*>(grid->Views(0)) : nullptr;
  if (view == nullptr) return out;
  out.Data = view->DataController()->DataSet();
  const String keyField = GetPrimaryKeyField(keyTableId);
  TcxGridColumn* column = view->GetColumnByFieldName(keyField);
  TcxGridTableController* controller = view->Controller();
  for (int i = 0; i < controller->SelectedRecordCount(); ++i) {
    TcxCustomGridRecord* record = controller->SelectedRecords(i);
    if (column == nullptr || record == nullptr) continue;
    const Variant value = record->Values(column->Index());
    if (!value.IsNull() && !value.IsEmpty()) out.Keys.push_back(value.AsString());
  }
  if (controller->SelectedRecordCount() == 0 && out.Data != nullptr && out.Data->Active() && !out.Data->IsEmpty())
    if (TField* key = out.Data->FindField(keyField)) out.Keys.push_back(key->AsString());
  return out;
}

}  // namespace reports

namespace reports {

bool CannotReplace(const String& path) {
  if (DirectoryExists(path)) return true;
  return FileExists(path) && (!DeleteFile(path) || FileExists(path));
}

}  // namespace reports
