#include "Admin/AdminForms.h"

#include "Admin/AuditSettings.h"
#include "Admin/TablesToExport.h"
#include "Admin/UserForm.h"
#include "Admin/UserSessions.h"
#include "App/TableForm.h"

namespace admin {

void HoldFormClasses() {
  HoldFormClass(TfrmUserSessions::StaticClass());
  HoldFormClass(TfrmUser::StaticClass());
  HoldFormClass(TfrmServerManage::StaticClass());
  HoldFormClass(TfrmAuditSettings::StaticClass());
  HoldFormClass(TfrmTablesToExport::StaticClass());
}

}  // namespace admin
