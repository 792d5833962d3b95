#include "Reports/ReportForms.h"

#include "App/TableForm.h"

namespace reports {

void HoldFormClasses() {}

}  // namespace reports
