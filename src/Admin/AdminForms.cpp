#include "Admin/AdminForms.h"

#include "Admin/UserForm.h"
#include "App/TableForm.h"

namespace admin {

void HoldFormClasses() { HoldFormClass(TfrmUser::StaticClass()); }

}  // namespace admin
