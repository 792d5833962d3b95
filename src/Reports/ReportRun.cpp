#include "Reports/GetReportParameters.h"
#include "Reports/ParameterEditors.h"
#include "Reports/ReportOutput.h"

#include "App/MainWindow.h"
#include "App/WindowsPanelManager.h"
#include "Forms/Systemtriggercommandmanager.h"
#include "Lumar/ClientStoreLumar.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Report/PreparedPages.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Text/TextUtils.h"
#include "Utils/Text/PrivateTemp.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex runnerMutex;
TReportRunner& Runner() {
  static TReportRunner runner;
  return runner;
}

TComponentWatch hostWatch;
TWinControl* host = nullptr;

TWinControl* ReportHost() {
  if (host != nullptr && hostWatch.IsAlive()) return host;
  if (frmMain != nullptr) return frmMain->pnlFrms;
  if (TCustomForm* main = Application->MainForm())
    return dynamic_cast<TWinControl*>(main->FindComponent(u"pnlFrms"));
  return nullptr;
}

}  // namespace

String DateTimeToSQLLiteral(TDateTime value) {
  if (!(value > 1e-9)) return u"NULL";
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", day, month, year, hour, minute, second);
  return u"TO_DATE('" + rtl::Utf8ToString(text) + u"','dd.mm.yyyy hh24:mi:ss')";
}

String MakeTestSQL(const String& sqlText, TDataSet* parameters) {
  String text = sqlText;
  if (parameters != nullptr && parameters->Active()) {
    parameters->DisableControls();
    rtl::ScopeExit enable([parameters] { parameters->EnableControls(); });
    TField* name = parameters->FieldByName(u"Parameter_Name");
    TField* type = parameters->FieldByName(u"Parameter_Type");
    for (parameters->First(); !parameters->Eof(); parameters->Next())
      if (!name->AsString().empty())
        if (auto editor = reports::NewParameterEditor(type->AsInteger(), nullptr, name->AsString(), String()))
          editor->PutSample(text);
  }
  const std::ptrdiff_t declare = StrFind(text, u"declare", 0, true);
  const std::ptrdiff_t begin = StrFind(text, u"begin", 0, true);
  if (declare >= 0 && begin > 0) {
    const auto at = static_cast<std::size_t>(begin);
    return text.substr(0, at) + u"begin return;" + text.substr(at + 5);
  }
  text = StringReplaceAll(text, u"\r", u" \r ");
  text = StringReplaceAll(text, u"\n", u" \n ");
  text = StringReplaceAll(text, u")", u" ) ");
  text = StringReplaceAll(text, u"(", u" ( ");
  text = StringReplaceAll(text, u" WHERE ", u" WHERE 1 = 2 AND ");
  return u"SELECT * FROM (" + text + u") WHERE 1=2 ";
}

void SetReportRunner(TReportRunner runner) {
  std::lock_guard lock(runnerMutex);
  Runner() = std::move(runner);
}

void TfrmGetReportParameters::OnRunReportEvent(TObject* sender) {
  // A click delivered by a message pump inside an encrypting call, or during a run, waits for nothing.
  if (IsInsideEncryption()) return;
  auto* button = dynamic_cast<TComponent*>(sender);
  if (button == nullptr) button = btnRunReport;
  if (button->Tag() == 1) return;
  button->SetTag(1);
  rtl::ScopeExit clearTag([alive = TComponentRef<TComponent>(button)] {
    if (alive) alive->SetTag(0);
  });
  // An editor still being edited hands over its value.
  if (Visible() && btnRunReport->CanFocus()) btnRunReport->SetFocus();
  TParametersValues values;
  // Refused: the dialog stays open with the message.
  if (!CollectShowingRefusal(values)) return;
  TReportRunner runner;
  {
    std::lock_guard lock(runnerMutex);
    runner = Runner();
  }
  try {
    if (runner)
      runner(*this, values);
    else
      reports::RunReportOutput(*this, values);
  } catch (const EAbort&) {
    // Told already.
  } catch (const Exception& e) {
    Application->ShowException(e);
  }
}

void GenerateReport(std::unique_ptr<TStringList> keys, int archiveMode, const String& noteText,
                    const String& parameterValuesXml, const forms::TReportTarget& target) {
  const double templateId = target.TemplateId;
  TClientStoreLumar* store = TClientStoreLumar::Instance();
  bool hasRight = false;
  if (store == nullptr || !store->CheckUserRoleRight(templateId, hasRight)) return;
  if (!hasRight) {
    Application->MessageBox(reports::kNoReportRight, u"Внимание", MB_ICONWARNING);
    return;
  }
  const String tableName = target.TableId != 0 ? GetTableName(target.TableId) : String();
  TfrmGetReportParameters* dialog = nullptr;
  TComponentWatch watch;
  try {
    const String tempFile = CreatePrivateTempFileName(u"adtg");
    try {
      dialog = new TfrmGetReportParameters(nullptr, archiveMode, templateId);
    } catch (...) {
      DeleteFile(tempFile);
      throw;
    }
    watch = TComponentWatch(dialog);
    // The dialog removes its work file when it goes.
    dialog->TempFileName = tempFile;
    dialog->LoadTemplate(tempFile);
    TWinControl* host = ReportHost();
    dialog->SetParent(host);
    // Its widgets are made once it is built, in one pass: made as each control comes, each would
    // follow every change of its control while the dialog is laid out and filled.
    dialog->DestroyPeers();
    dialog->SetBorderStyle(bsNone);
    dialog->SetAlign(alClient);
    dialog->SetCaption(reports::kDialogCaption);
    dialog->CreateParameterControls(std::move(keys), tableName, parameterValuesXml);
    // A run started while building may have closed it already.
    if (!watch.IsAlive()) return;
    if (host != nullptr && host->Peer() != nullptr && dialog->Parent() == host) dialog->CreatePeers();
    dialog->SetName(u"frmGetReportParametersDynamic");
    if (!noteText.empty()) dialog->NoteText = noteText;
    if (WindowsMan != nullptr)
      WindowsMan->AddNewForm(
          dialog, true, true, false, nullptr, 0, true, nullptr,
          TFormIdentityEvent([dialog](String& c, double& id, String& n) { dialog->GetIdentity(c, id, n); }, dialog));
    else
      dialog->Show();
  } catch (const Exception& e) {
    if (watch.IsAlive()) delete dialog;
    Application->MessageBox(u"Ошибка LumarLib::GenerateReport\n" + e.Message(), u"Ошибка", MB_ICONERROR);
  }
}

namespace reports {

void ConnectReportGeneration() {
  forms::SetGenerateReport([](const forms::TReportTarget& target, const String& values) {
    ::GenerateReport(nullptr, 0, String(), values, target);
  });
}

void ConnectReportNoticeLog() {
  frx::SetNoticeLog([](const String& notice) { WriteLog(u"Отчет", notice, llWarning); });
}

void SetReportHost(TWinControl* panel) {
  host = panel;
  hostWatch = TComponentWatch(panel);
}

}  // namespace reports
