#pragma once
// The window of a report stored for a table as the demo's administrator meets it over real Ice: the
// browse window of "Отчеты таблиц" from the menu, the report's window opened from it through the
// program's form controller, a designer that records what it is handed, and the report tables of
// the demo put back after every test.

#include "PrintingFixture.h"

#include "Platform/Cx/cxEdit.h"
#include "Platform/Report/Fr3Model.h"
#include "Reports/ReportForms.h"
#include "Reports/TableReport.h"
#include "Selector/Selector.h"
#include "Utils/Metadata/MessageUtils.h"
#include "server/RequestHandling.h"

#include <functional>

namespace table_report_test {

using namespace printing_test;

inline constexpr double kTablesReports = 46;
inline constexpr double kPolicyReport = 1;
inline constexpr double kWorkbookReport = 3;

// What the print designer was handed: the wrappers the report reaches with their fields, and the
// template file. A step may change the template; it is then saved into the file, as the designer's
// save button does.
class TRecordingDesigner final : public frx::IReportDesigner {
 public:
  struct Call {
    String FileName;
    String Owner;
    std::vector<String> DataSets;  // "dsCurrentForm:CONTRACT_ID,CONTRACT_NUMBER,..."
    std::size_t Pages = 0;
  };
  std::vector<Call> Calls;
  std::function<void(TfrxReport&)> Step;

  void Design(TfrxReport& report, bool modal) override {
    EXPECT_TRUE(modal);
    Call c;
    c.FileName = report.FileName();
    TComponent* owner = report.Owner();
    c.Owner = owner != nullptr ? owner->Name() : String();
    for (int i = 0; owner != nullptr && i < owner->ComponentCount(); ++i) {
      auto* wrapper = dynamic_cast<TfrxDBDataset*>(owner->Components(i));
      if (wrapper == nullptr) continue;
      String line = wrapper->UserName() + u":";
      if (TDataSet* data = wrapper->DataSet())
        for (int f = 0; f < data->FieldCount(); ++f) line += (f > 0 ? u"," : u"") + data->Fields()->Fields(f)->FieldName();
      c.DataSets.push_back(line);
    }
    c.Pages = report.Model() != nullptr ? report.Model()->Pages().size() : report.Template().Pages.size();
    Calls.push_back(c);
    if (Step) {
      Step(report);
      report.SaveToFile(report.FileName());
    }
  }
  // The wrapper names of a call.
  static std::vector<String> Names(const Call& c) {
    std::vector<String> out;
    for (const String& line : c.DataSets) out.push_back(line.substr(0, line.find(u':')));
    return out;
  }
};

// The designer's edit of the demo's policy: a caption of another wording.
inline void NewPolicyCaption(TfrxReport& report) {
  // A .fr3 template is changed in its objects, one of the earlier form in its layout.
  if (report.Model() != nullptr) {
    std::string xml = frx::fr3::WriteReport(*report.Model());
    const std::string from = "Страховой полис № ";
    const std::size_t at = xml.find(from);
    if (at != std::string::npos) xml.replace(at, from.size(), "Полис нового образца № ");
    report.LoadFromString(xml);
    return;
  }
  for (auto& band : report.Template().Pages[0].Bands)
    for (auto& object : band.Objects)
      if (object.Name == u"Caption") object.Text = u"Полис нового образца № {dsCurrentForm.CONTRACT_NUMBER}";
}

class TableReportFixture : public PrintingFixture {
 protected:
  static constexpr const char* kKept[] = {"TABLES_REPORTS", "TABLES_REPORTS_CONDITIONS"};
  TableReportFixture() {
    for (const char* table : kKept)
      Demo().db.Exec(std::string("CREATE TEMP TABLE kept_") + table + " AS SELECT * FROM " + table);
  }
  ~TableReportFixture() override {
    for (const char* table : kKept)
      Demo().db.Exec(std::string("DELETE FROM ") + table + "; INSERT INTO " + table + " SELECT * FROM kept_" + table +
                     "; DROP TABLE kept_" + table);
  }
  void SetUp() override {
    PrintingFixture::SetUp();
    reports::HoldFormClasses();
    RegisterFormClasses();
    messages_ = std::make_unique<TMessageUtils>(dm_->mdMESSAGES);
    MU = messages_.get();
    frx::SetReportDesigner(&designer_);
    vcl::ForgetChosenFiles();
  }
  void TearDown() override {
    CloseAll();
    frx::SetReportDesigner(nullptr);
    vcl::ForgetChosenFiles();
    MU = nullptr;
    messages_.reset();
    PrintingFixture::TearDown();
  }

  // The report's window opened through the program's controller, as the browse window opens it.
  TfrmTableReport* OpenReport(double id) {
    Open(Request(kTablesReports, id, 0));
    Application->ProcessMessages();
    return Window(id);
  }
  TfrmTableReport* Window(double id) const {
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (auto* form = dynamic_cast<TfrmTableReport*>(Docked(i)); form != nullptr && form->RecordId == id) return form;
    return nullptr;
  }
  int OpenWindows() const {
    int n = 0;
    for (int i = 0; i < WindowsMan->Count(); ++i) n += dynamic_cast<TfrmTableReport*>(Docked(i)) != nullptr;
    return n;
  }

  // A browse window from the menu: kind 4 opens the list of the item's table.
  TCustomForm* Browse(double tableId) {
    controller_.ShowTable(Request(tableId, -1));
    for (int i = WindowsMan->Count() - 1; i >= 0; --i)
      if (WindowsMan->Items(i)->Form->Name() == u"frm" + GetTableInfo(tableId)->TableName)
        return WindowsMan->Items(i)->Form;
    return nullptr;
  }

  // Picks a value in a lookup editor as the user does.
  static void Pick(TcxCustomEdit* edit, const Variant& value) {
    if (edit->CanFocus()) edit->SetFocus();
    ASSERT_TRUE(edit->UserSetEditValue(value));
  }
  // Fills the focused condition row.
  static void SetCondition(TfrmTableReport& f, double fieldId, int op, int dataType, const String& value) {
    TDataSet* rows = f.mdTablesReportsConditions;
    rows->Edit();
    rows->FieldByName(u"Table_Field_ID")->SetAsFloat(fieldId);
    rows->FieldByName(u"Comparison_Operator_ID")->SetAsFloat(op);
    rows->FieldByName(u"Value_Data_Type_ID")->SetAsFloat(dataType);
    rows->FieldByName(u"Value")->SetAsString(value);
    rows->Post();
  }

  // The payloads of the saves the double received, in order.
  std::vector<std::string> Saves() const {
    std::vector<std::string> out;
    for (const server::Request& r : Demo().double_->Requests())
      if (r.operation == "SetTableRecords" && r.message)
        out.push_back(server::OpenRequest(r.service, r.operation, *r.message, nullptr, 1u << 30).data);
    return out;
  }
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> out;
    serverdb::Statement s(Demo().db, sql);
    while (s.Step()) {
      std::string row;
      for (int i = 0; i < s.ColumnCount(); ++i) row += (i > 0 ? "|" : "") + (s.IsNull(i) ? std::string("NULL") : s.Text(i));
      out.push_back(row);
    }
    return out;
  }

  TRecordingDesigner designer_;
  std::unique_ptr<TMessageUtils> messages_;
};

}  // namespace table_report_test
