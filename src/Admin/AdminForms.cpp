#include "Admin/AdminForms.h"

#include "App/TableForm.h"

namespace admin {

void HoldFormClasses() {}

}  // namespace admin
