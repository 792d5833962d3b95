#include "Reports/ReportForms.h"

#include "App/TableForm.h"
#include "Reports/ExternalReports.h"
#include "Reports/TableReport.h"
#include "Reports/TemplatesList.h"

namespace reports {

void HoldFormClasses() {
  HoldFormClass(TfrmTemplatesList::StaticClass());
  HoldFormClass(TfrmExternalReports::StaticClass());
  HoldFormClass(TfrmTableReport::StaticClass());
}

}  // namespace reports
