#include "Admin/AdminForms.h"

#include "Admin/AuditSettings.h"
#include "Admin/DirectoriesList.h"
#include "Admin/MenuDesigner.h"
#include "Admin/RoleForm.h"
#include "Admin/Settlements.h"
#include "Admin/SystemTriggerForm.h"
#include "Admin/TableDesigner.h"
#include "Admin/TablesToExport.h"
#include "Admin/UserForm.h"
#include "Admin/UserSessions.h"
#include "App/TableForm.h"

namespace admin {

void HoldFormClasses() {
  HoldFormClass(TfrmUserSessions::StaticClass());
  HoldFormClass(TfrmDirectories::StaticClass());
  HoldFormClass(TfrmSettlements::StaticClass());
  HoldFormClass(TfrmUser::StaticClass());
  HoldFormClass(TfrmRole::StaticClass());
  HoldFormClass(TfrmSystemTrigger::StaticClass());
  HoldFormClass(TfrmMenuDesigner::StaticClass());
  HoldFormClass(TfrmServerManage::StaticClass());
  HoldFormClass(TfrmAuditSettings::StaticClass());
  HoldFormClass(TfrmTablesToExport::StaticClass());
  HoldFormClass(TfrmTable::StaticClass());
}

}  // namespace admin
