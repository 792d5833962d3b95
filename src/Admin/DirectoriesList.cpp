#include "Admin/DirectoriesList.h"

#include "Admin/AdminWindowParts.h"
#include "App/WindowParts.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "Minder/Minder.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxGrid.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Cx/cxPropStore.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

TfrmDirectories* frmDirectories = nullptr;

TfrmDirectories::TfrmDirectories(TComponent* owner) : TTableForm(owner) {
  SetName(u"frmDirectories");
  SetCaption(u"Справочники");
  SetBounds(0, 0, 640, 480);
  OnClose = TCloseEvent(this, &TfrmDirectories::FormClose);
  OnActivate = TNotifyEvent(this, &TfrmDirectories::FormActivate);

  pnlToolbar = app::MakeHeader(this, u"pnlToolbar", bvNone);
  btnNew = app::AddToolbarButton(pnlToolbar, u"btnNew", u"Новый");
  btnNew->OnClick = TNotifyEvent(this, &TfrmDirectories::btnNewClick);
  btnDelete = app::AddToolbarButton(pnlToolbar, u"btnDelete", u"Удалить");
  btnDelete->OnClick = TNotifyEvent(this, &TfrmDirectories::btnDeleteClick);
  btnClose = app::AddToolbarButton(pnlToolbar, u"btnClose", u"Закрыть", true);
  btnClose->OnClick = TNotifyEvent(this, &TfrmDirectories::btnCloseClick);

  dsDirectories = new TDataSource(this);
  dsDirectories->SetName(u"dsDirectories");
  dsDirectoriesTypes = new TDataSource(this);
  dsDirectoriesTypes->SetName(u"dsDirectoriesTypes");
  grdDirectories = new TcxGrid(this);
  grdDirectories->SetName(u"grdDirectories");
  grdDirectories->SetParent(this);
  grdDirectories->SetAlign(alClient);
  grdDirectories->OnEnter = TNotifyEvent(this, &TfrmDirectories::grdDirectoriesEnter);
  auto* view = static_cast<TcxGridDBTableView*>(grdDirectories->CreateView(TcxGridDBTableView::StaticClass()));
  grdDirectoriesDBTableView1 = view;
  view->SetName(u"grdDirectoriesDBTableView1");
  grdDirectories->Levels()->Add()->SetGridView(view);
  view->OptionsView()->SetColumnAutoWidth(true);
  view->OptionsView()->SetGroupByBox(false);
  view->OptionsView()->SetFooter(true);
  view->OptionsView()->SetIndicator(false);
  view->OptionsData()->SetEditing(false);
  view->OptionsData()->SetInserting(false);
  view->OptionsData()->SetDeleting(false);
  view->OptionsSelection()->SetCellSelect(false);
  view->OnDblClick = TNotifyEvent(this, &TfrmDirectories::grdDirectoriesDBTableView1DblClick);
  view->OnKeyDown = TKeyEvent(this, &TfrmDirectories::grdDirectoriesDBTableView1KeyDown);
  view->DataController()->SetKeyFieldNames(u"Directory_ID");

  colTable = view->CreateColumn();
  colTable->SetName(u"grdDirectoriesDBTableView1Table");
  colTable->SetCaption(u"Справочник");
  colTable->DataBinding()->SetFieldName(u"Table");
  colTable->SetSortOrder(soAscending);
  view->OptionsBehavior()->SetIncSearch(true);
  view->OptionsBehavior()->SetIncSearchItem(colTable);
  view->DataController()->Summary()->FooterSummaryItems()->Add(colTable, spFooter, skCount, u"Всего: 0");

  colDirectoryType = view->CreateColumn();
  colDirectoryType->SetName(u"grdDirectoriesDBTableView1Directory_Type_ID");
  colDirectoryType->SetCaption(u"Тип справочника");
  colDirectoryType->DataBinding()->SetFieldName(u"Directory_Type_ID");
  colDirectoryType->SetPropertiesClass(&TcxLookupComboBoxProperties::StaticClass());
  if (auto* lookup = dynamic_cast<TcxLookupComboBoxProperties*>(colDirectoryType->Properties())) {
    lookup->SetListSource(dsDirectoriesTypes);
    lookup->SetKeyFieldNames(u"Directory_Type_ID");
    lookup->SetListFieldNames(u"Directory_Type");
  }
  colDirectoryType->SetVisible(false);
  colDirectoryType->SetGroupIndex(0);

  ps = new TcxPropertiesStore(this);
  ps->SetName(u"ps");
  ps->SetStorageName(u"ps.ini");
  ps->AddComponent(colTable, {u"GroupIndex", u"Visible"});
  ps->AddComponent(colDirectoryType, {u"GroupIndex", u"Visible"});

  dsDirectories->SetDataSet(admin::SharedTable(u"mddirDIRECTORIES"));
  dsDirectoriesTypes->SetDataSet(admin::SharedTable(u"mddirDIRECTORIES_TYPES"));
  view->DataController()->SetDataSource(dsDirectories);
  if (TDataSet* d = dsDirectories->DataSet(); d != nullptr && d->Active()) d->First();
  grdDirectories->SetFocusedView(view);
}

TfrmDirectories::~TfrmDirectories() {
  if (frmDirectories == this) frmDirectories = nullptr;
}

void TfrmDirectories::OpenForm() {
  if (!admin::JoinStrip(this, u"TfrmDirectories")) return;
  frmDirectories = this;
}

void TfrmDirectories::FormClose(TObject*, TCloseAction& Action) {
  ps->StoreTo();
  Action = caFree;
  if (frmDirectories == this) frmDirectories = nullptr;
}

void TfrmDirectories::FormActivate(TObject*) {
  if (grdDirectories->CanFocus()) grdDirectories->SetFocus();
}

void TfrmDirectories::btnCloseClick(TObject*) { Close(); }

void TfrmDirectories::grdDirectoriesEnter(TObject*) { SwitchToRussianLayout(); }

void TfrmDirectories::grdDirectoriesDBTableView1DblClick(TObject*) {
  TDataSet* d = dsDirectories->DataSet();
  if (d == nullptr || !d->Active() || d->IsEmpty()) return;
  // A failure on the way beeps and says what it was; the controller goes unless its window took it.
  try {
    TMinder* minder = minder::CreateMinder(nullptr, nullptr);
    rtl::ScopeExit release([minder] {
      if (minder->Owner() == nullptr) delete minder;
    });
    TSelectorButtons options;
    for (int member : {0, 1, 2, 3, 4}) options.set(static_cast<std::size_t>(member));
    const bool lives = minder::ShowTable(*minder, String(), true, 1, AnsiString(), nullptr, options,
                                         dmMain != nullptr ? dmMain->ColorScheme() : nullptr,
                                         dmMain != nullptr ? dmMain->MainGridStyleScheet : nullptr, dmMain, Parent(),
                                         d->FieldByName(u"Table_ID")->AsFloat());
    if (!lives) return;
    release.Release();
    // The browse window's handlers are the controller's: it goes with the window.
    if (minder->Owner() == nullptr && minder->CreatedForm() != nullptr) minder->CreatedForm()->InsertComponent(minder);
  } catch (const Exception& e) {
    Beep();
    Application->ShowException(e);
  }
}

void TfrmDirectories::grdDirectoriesDBTableView1KeyDown(TObject* Sender, WORD& Key, TShiftState) {
  if (Key != VK_RETURN) return;
  Key = 0;
  grdDirectoriesDBTableView1DblClick(Sender);
}

void TfrmDirectories::btnNewClick(TObject*) {
  TMinder* minder = minder::CreateMinder(nullptr, nullptr);
  minder->AddManualParameter(u"Directory_Type_ID", 6, kUserDirectoryType);
  TStringList hidden;
  hidden.Add(u"Directory_Type_ID");
  hidden.Add(u"Changed_At");
  TStringList readOnly;
  minder::TOpenParams p;
  p.TableName = u"Directories";
  p.ShowPickerHeader = true;
  p.HiddenFields = &hidden;
  p.ReadOnlyFields = &readOnly;
  p.ReturnIntoDataSet = dsDirectories->DataSet();
  p.Parent = Parent();
  p.FormMode = 0;
  p.RecordID = 0;
  minder::UseMainDataModule(p);
  minder::OpenAndRelease(minder, p);
}

void TfrmDirectories::btnDeleteClick(TObject*) {
  TDataSet* d = dsDirectories->DataSet();
  if (d == nullptr || !d->Active() || d->IsEmpty()) {
    Beep();
    return;
  }
  if (d->FieldByName(u"Directory_Type_ID")->AsInteger() != kUserDirectoryType) {
    Application->MessageBox(u"Нельзя удалять системный справочник", u"Ограничение", MB_OK | MB_ICONERROR);
    return;
  }
  TField* name = d->FindField(u"Table");
  if (Application->MessageBox(app::NamingItem(u"Удалить справочник?", name != nullptr ? name->AsString() : String()),
                              u"Удаление справочника", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
    return;
  AnsiString text;
  TPacker packet(&text);
  packet.AddDouble(u"Del_In_Table_ID", admin::TableIdOfName(u"DIRECTORIES"));
  packet.AddDouble(u"Directory_ID", d->FieldByName(u"Directory_ID")->AsFloat());
  text = packet.GetPacket();
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store != nullptr && store->DelTableRecord(text)) d->Delete();
}

VESK_DEFINE_CLASS(TfrmDirectories, TTableForm, &vcl::Construct<TfrmDirectories>, nullptr)
