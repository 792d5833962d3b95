#include "Admin/AdminForms.h"

#include "Admin/DirectoriesList.h"
#include "Admin/MenuDesigner.h"
#include "Admin/Settlements.h"
#include "App/TableForm.h"

namespace admin {

void HoldFormClasses() {
  HoldFormClass(TfrmDirectories::StaticClass());
  HoldFormClass(TfrmSettlements::StaticClass());
  HoldFormClass(TfrmMenuDesigner::StaticClass());
}

}  // namespace admin
