#pragma once
// The template designer over real Ice against the double on its demo database: a designer docked
// in the main window's panel as the template list opens it, with helpers that type queries and
// parameters as the user does.

#include "TemplatesListFixture.h"

#include "Platform/Db/Fields.h"
#include "Reports/PlainTextEditor.h"
#include "Reports/PrintDesigner.h"
#include "Reports/ReportDesigner.h"
#include "Reports/ReportSettings.h"
#include "Reports/SQLEditor.h"

namespace designer_test {

using namespace templates_test;

class ReportDesigner : public TemplatesList {
 protected:
  void TearDown() override {
    frx::SetReportDesigner(nullptr);
    TemplatesList::TearDown();
  }

  // A designer of a new template, as the list opens it.
  TfrmReportDesigner* NewDesigner(const std::string& work = "work") {
    auto* designer = new TfrmReportDesigner(nullptr);
    designer->SetParent(pnlFrms);
    designer->SetAlign(alClient);
    designer->NewTemplate(Tmp(work));
    return designer;
  }
  TfrmReportDesigner* OpenDesigner(double templateId, const std::string& work = "again") {
    auto* designer = new TfrmReportDesigner(nullptr);
    designer->SetParent(pnlFrms);
    designer->SetAlign(alClient);
    designer->OpenTemplate(Tmp(work), 0, templateId);
    return designer;
  }

  // A query typed in: added, its text typed into the code editor, named in the grid, posted.
  static void AddQuery(TfrmReportDesigner* d, const String& name, const String& text, int type = 0) {
    d->QueryEditor()->btnAddSQLClick(nullptr);
    TDataSet* q = d->Model()->mdTemplateSQLs;
    d->QueryEditor()->sedSystemTriggerBody->SetText(text);
    q->FieldByName(u"SQL_Name")->SetAsString(name);
    q->FieldByName(u"SQL_Type")->SetAsInteger(type);
    q->Post();
  }
  static void AddParameter(TfrmReportDesigner* d, const String& name, int type) {
    d->QueryEditor()->btnAddParameterClick(nullptr);
    TDataSet* p = d->Model()->mdTemplateParameters;
    p->FieldByName(u"Parameter_Name")->SetAsString(name);
    p->FieldByName(u"Parameter_Caption")->SetAsString(name);
    p->FieldByName(u"Parameter_Type")->SetAsInteger(type);
    p->Post();
  }
  // The settings dialog of the next save: filled with the name and confirmed.
  void NameAtNextSave(const String& name) {
    ui_.OnModal([name](TCustomForm& form) {
      auto& settings = dynamic_cast<TfrmReportSettings&>(form);
      settings.edtTemplateName->SetText(name);
      settings.btnOk->Click();
    });
  }
  // The fields a template sees: the memory table's own record number left out.
  static std::vector<String> FieldNames(TdxMemData* table) {
    std::vector<String> names;
    for (int i = 0; i < table->FieldCount(); ++i)
      if (table->Fields()->Fields(i) != table->RecIdField()) names.push_back(table->Fields()->Fields(i)->FieldName());
    return names;
  }
  static TdxMemData* Table(TfrmReportDesigner* d, const String& name) {
    return dynamic_cast<TdxMemData*>(d->FindComponent(name));
  }
  int TestSqlCalls() const {
    int n = 0;
    for (const server::Request& r : Demo().double_->Requests()) n += r.operation == "TestSQL";
    return n;
  }
};

}  // namespace designer_test
