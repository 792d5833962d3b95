#include "Reports/ExternalReports.h"

#include "App/WindowParts.h"
#include "App/WindowsPanelManager.h"
#include "Forms/ChangesTracer.h"
#include "Minder/Minder.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/StdCtrls.h"
#include "Reports/ExternalLibraries.h"
#include "Utils/Metadata/MainDataModule.h"

VESK_DEFINE_CLASS(TfrmExternalReports, TTableForm, &vcl::Construct<TfrmExternalReports>, nullptr)

TfrmExternalReports::TfrmExternalReports(TComponent* owner) : TTableForm(owner) {
  SetName(u"frmExternalReports");
  SetCaption(u"Внешняя отчетность");
  SetBorderStyle(bsNone);
  SetAlign(alClient);
  SetClientWidth(760);
  SetClientHeight(420);
  OnClose = TCloseEvent(this, &TfrmExternalReports::FormClose);

  const app::TListWindowTop top = app::MakeListWindowTop(this, u"Внешняя отчетность");
  pnlTop = top.Top;
  lblHeader = top.Header;
  pnlButtons = top.Buttons;
  btnNew = app::MakeBarButton(this, pnlButtons, u"btnNew", u"Добавить", u"Добавить", 2, 100);
  btnNew->OnClick = TNotifyEvent(this, &TfrmExternalReports::btnNewClick);
  btnEdit = app::MakeBarButton(this, pnlButtons, u"btnEdit", u"Изменить", u"Изменить", 104, 100);
  btnEdit->OnClick = TNotifyEvent(this, &TfrmExternalReports::btnNewClick);
  // Entries are deleted, if at all, through their record form: a button that would do nothing is
  // not shown.
  btnDelete = app::MakeBarButton(this, pnlButtons, u"btnDelete", u"Удалить", u"Удалить", 206, 100);
  btnDelete->SetVisible(false);
  btnReport = app::MakeBarButton(this, pnlButtons, u"btnReport", u"Отчет", u"Отчет", 216, 100);
  btnReport->OnClick = TNotifyEvent(this, &TfrmExternalReports::btnReportClick);
  btnReportSettings =
      app::MakeBarButton(this, pnlButtons, u"btnReportSettings", u"Настройка отчета", u"Настройка отчета", 318, 140);
  btnReportSettings->OnClick = TNotifyEvent(this, &TfrmExternalReports::btnReportSettingsClick);
  btnClose = app::MakeBarButton(this, pnlButtons, u"btnClose", u"Закрыть", u"", ClientWidth() - 102, 100);
  btnClose->SetAnchors(TAnchors{akTop, akRight});
  btnClose->OnClick = TNotifyEvent(this, &TfrmExternalReports::btnCloseClick);

  dsExternalReports = new TDataSource(this);
  dsExternalReports->SetName(u"dsExternalReports");
  if (dmMain != nullptr) dsExternalReports->SetDataSet(dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddirEXTERNAL_REPORTS")));

  grdExternalReports = new TcxGrid(this);
  grdExternalReports->SetName(u"grdExternalReports");
  grdExternalReports->SetParent(this);
  grdExternalReports->SetAlign(alClient);
  auto* view = static_cast<TcxGridDBTableView*>(grdExternalReports->CreateView(TcxGridDBTableView::StaticClass()));
  grdExternalReportsView = view;
  view->SetName(u"grdExternalReportsView");
  grdExternalReports->Levels()->Add()->SetGridView(view);
  view->DataController()->SetDataSource(dsExternalReports);
  view->OptionsData()->SetEditing(false);
  view->OptionsData()->SetInserting(false);
  view->OptionsData()->SetDeleting(false);
  view->OptionsSelection()->SetCellSelect(false);
  view->OptionsCustomize()->SetColumnHiding(true);
  view->OptionsCustomize()->SetColumnFiltering(false);
  view->OptionsView()->SetColumnAutoWidth(true);
  view->OptionsView()->SetFooter(true);
  view->OptionsView()->SetGroupByBox(false);
  if (dmMain != nullptr) view->Styles()->SetStyleSheet(dmMain->MainGridStyleScheet);
  grdExternalReportsViewReport_Name = view->CreateColumn();
  grdExternalReportsViewReport_Name->SetName(u"grdExternalReportsViewReport_Name");
  grdExternalReportsViewReport_Name->SetCaption(u"Отчет");
  grdExternalReportsViewReport_Name->DataBinding()->SetFieldName(u"Report_Name");
  view->OptionsBehavior()->SetIncSearch(true);
  view->OptionsBehavior()->SetIncSearchItem(grdExternalReportsViewReport_Name);
  view->DataController()->Summary()->FooterSummaryItems()->Add(grdExternalReportsViewReport_Name, spFooter, skCount,
                                                               u"Количество: 0");
  grdExternalReports->SetFocusedView(view);
}

void TfrmExternalReports::OpenForm() {
  if (WindowsMan != nullptr && WindowsMan->ShowExistingForm(ClassName(), String(), true, 0)) {
    Close();
    return;
  }
  // The list is not edited in place: the controller hooks the window and traces nothing.
  if (auto* minder = dynamic_cast<TMinder*>(FindComponent(u"Minder"))) {
    minder::HookForm(*minder);
    if (minder->ChangesTracer() != nullptr) minder->ChangesTracer()->StopTracing(false);
  }
  if (WindowsMan != nullptr) WindowsMan->AddNewForm(this, true, true, false);
}

void TfrmExternalReports::FormClose(TObject*, TCloseAction& Action) { Action = caFree; }

void TfrmExternalReports::btnCloseClick(TObject*) { Close(); }

TDataSet* TfrmExternalReports::CurrentEntry() const {
  TDataSet* entries = dsExternalReports->DataSet();
  return entries != nullptr && entries->Active() && !entries->IsEmpty() ? entries : nullptr;
}

void TfrmExternalReports::btnNewClick(TObject* Sender) {
  const bool edit = Sender != btnNew;
  TDataSet* entry = CurrentEntry();
  if (edit && entry == nullptr) {
    Beep();
    return;
  }
  minder::TOpenParams params;
  params.TableName = u"External_Reports";
  params.RecordID = edit ? entry->FieldByName(u"External_Report_ID")->AsFloat() : 0;
  params.DataSet = dsExternalReports->DataSet();
  params.Parent = Parent();
  minder::UseMainDataModule(params);
  minder::OpenAndRelease(minder::CreateMinder(nullptr, nullptr), params);
}

void TfrmExternalReports::btnReportSettingsClick(TObject*) { CallEntry(true); }

void TfrmExternalReports::btnReportClick(TObject*) { CallEntry(false); }

void TfrmExternalReports::CallEntry(bool settings) {
  TDataSet* entry = CurrentEntry();
  if (entry == nullptr) {
    Beep();
    return;
  }
  const String caption = settings ? u"Настройка отчетов" : u"Выдача отчета";
  reports::TExternalCall call;
  call.Settings = settings;
  call.LibraryFileName = entry->FieldByName(u"Library_File_Name")->AsString();
  call.ReportId = entry->FieldByName(u"External_Report_ID")->AsFloat();
  call.FunctionName = entry->FieldByName(settings ? u"Settings_Function_Name" : u"Function_Name")->AsString();
  // The entry's fields are the report's parameters for the library.
  for (int i = 0; i < entry->FieldCount(); ++i) {
    TField* f = entry->Fields()->Fields(i);
    if (f->FieldName().empty() || f->FieldName().front() == u'_') continue;
    call.Fields.emplace_back(f->FieldName(), f->IsNull() ? String() : f->AsString());
  }
  if (call.FunctionName.empty()) {
    Application->MessageBox(settings ? u"Данный отчет не имеет функций настройки." : u"Данный отчет не имеет функции исполнения.",
                            caption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  // Another call type only hands the library the data module.
  if (!settings && entry->FieldByName(u"External_Report_Call_Type_ID")->AsInteger() != 1) call.FunctionName.clear();
  call.Caption = caption;
  call.ReportName = entry->FieldByName(u"Report_Name")->AsString();
  reports::TExternalCallReport report;
  switch (reports::CallExternalLibrary(call, &report)) {
    case reports::TExternalCallResult::LibraryNotFound:
      // Which library, where it was looked for and why it was not taken: the user or the office's
      // administrator can mend it from the message alone.
      Application->MessageBox(u"Указанная библиотека не найдена.\n\n" + report.Refusal.Text(), caption, MB_OK | MB_ICONERROR);
      break;
    case reports::TExternalCallResult::FunctionNotFound:
      Application->MessageBox(settings ? u"Функция настройки данного отчета в библиотеке не найдена!."
                                       : u"Функция выполнения данного отчета в библиотеке не найдена!.",
                              caption, MB_OK | MB_ICONERROR);
      break;
    case reports::TExternalCallResult::Ended:
      Application->MessageBox(report.Ended, caption, MB_OK | MB_ICONERROR);
      break;
    case reports::TExternalCallResult::Called:
      break;
  }
}
