#include "Admin/Settlements.h"

#include "Admin/AdminWindowParts.h"
#include "App/WindowParts.h"
#include "DynoForms/ClientStoreDirectories.h"
#include "Minder/MinderConcurrent.h"
#include "Platform/Cx/cxButtons.h"
#include "Platform/Cx/cxDBTL.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/ExtCtrls.h"
#include "Platform/Vcl/Menus.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MessageIds.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"

TfrmSettlements* frmSettlements = nullptr;

namespace {

constexpr const char16_t* kKey = u"Settlement_ID";
constexpr const char16_t* kParent = u"Parent_Settlement_ID";
constexpr const char16_t* kName = u"Settlement";
constexpr const char16_t* kNewName = u"Новый";

}  // namespace

TfrmSettlements::TfrmSettlements(TComponent* owner) : TTableForm(owner) {
  SetName(u"frmSettlements");
  SetCaption(u"Населенные пункты");
  SetBounds(0, 0, 640, 480);
  OnClose = TCloseEvent(this, &TfrmSettlements::FormClose);

  pnlToolbar = app::MakeHeader(this, u"pnlToolbar", bvNone);
  addType = new TPopupMenu(this);
  addType->SetName(u"addType");
  miNew = new TMenuItem(this);
  miNew->SetName(u"miNew");
  miNew->SetCaption(kNewName);
  miNew->OnClick = TNotifyEvent(this, &TfrmSettlements::miNewClick);
  miNewChild = new TMenuItem(this);
  miNewChild->SetName(u"miNewChild");
  miNewChild->SetCaption(u"Дочерний");
  miNewChild->OnClick = TNotifyEvent(this, &TfrmSettlements::miNewChildClick);
  addType->Items()->Add(miNew);
  addType->Items()->Add(miNewChild);
  btnAdd = app::AddToolbarButton(pnlToolbar, u"btnAdd", u"Добавить");
  btnAdd->SetKind(cxbkDropDown);
  btnAdd->SetDropDownMenu(addType);
  btnDel = app::AddToolbarButton(pnlToolbar, u"btnDel", u"Удалить");
  btnDel->OnClick = TNotifyEvent(this, &TfrmSettlements::btnDelClick);
  btnClose = app::AddToolbarButton(pnlToolbar, u"btnClose", u"Закрыть", true);
  btnClose->OnClick = TNotifyEvent(this, &TfrmSettlements::btnCloseClick);

  dsSettlements = new TDataSource(this);
  dsSettlements->SetName(u"dsSettlements");
  dbt = new TcxDBTreeList(this);
  dbt->SetName(u"dbt");
  dbt->SetParent(this);
  dbt->SetAlign(alClient);
  dbt->SetRootValue(255);
  dbt->OptionsView()->SetHeaders(false);
  dbt->OptionsView()->SetColumnAutoWidth(true);
  dbt->OptionsData()->SetCaseInsensitive(true);
  dbt->OptionsBehavior()->SetIncSearch(true);
  dbt->OptionsBehavior()->SetExpandOnIncSearch(true);
  for (const char16_t* field : {kName, kKey, kParent}) {
    TcxTreeListColumn* column = dbt->CreateColumn();
    column->SetName(String(u"dbt") + field);
    column->DataBinding()->SetFieldName(field);
    column->SetVisible(String(field) == kName);
    if (String(field) == kName) {
      column->SetCaption(u"Населенный пункт");
      dbt->OptionsBehavior()->SetIncSearchItem(column);
      dbt->SetFocusedColumn(column);
    }
  }
  dbt->OnEdited = TcxTreeListColumnEvent(this, &TfrmSettlements::dbtEdited);
  dbt->OnEditCanceled = TcxTreeListColumnEvent(this, &TfrmSettlements::dbtEditCanceled);
  dbt->DataController()->SetKeyField(kKey);
  dbt->DataController()->SetParentField(kParent);

  table_ = admin::SharedTable(u"mddirSETTLEMENTS");
  if (table_) {
    dsSettlements->SetDataSet(table_.Get());
    SavedBeforePost = table_->BeforePost;
    table_->BeforePost = TDataSetNotifyEvent(this, &TfrmSettlements::SettlementBeforePost);
    ownsBeforePost_ = true;
  }
  dbt->DataController()->SetDataSource(dsSettlements);
  DirectoryId = admin::DirectoryIdOfTable(u"SETTLEMENTS");
  LastTempId = 0;
}

TfrmSettlements::~TfrmSettlements() {
  Application->RemovePosted(this);
  ReleaseTable();
  if (frmSettlements == this) frmSettlements = nullptr;
}

TDataSet* TfrmSettlements::Table() const { return table_.Get(); }

void TfrmSettlements::ReleaseTable() {
  if (!ownsBeforePost_) return;
  ownsBeforePost_ = false;
  if (TDataSet* t = Table()) t->BeforePost = SavedBeforePost;
}

void TfrmSettlements::OpenForm() {
  if (!admin::JoinStrip(this, u"TfrmSettlements")) return;
  frmSettlements = this;
}

void TfrmSettlements::FormClose(TObject*, TCloseAction& Action) {
  if (TDataSet* t = Table()) {
    try {
      // A name still in the editor goes into the row, and the row to the server.
      dbt->HideEditor(true);
      if (t->State() == dsEdit || t->State() == dsInsert) t->Post();
    } catch (const EAbort&) {
      // The refused row: the store has told the user why and the row is cancelled; the window closes.
    }
  }
  ReleaseTable();
  Action = caFree;
  if (frmSettlements == this) frmSettlements = nullptr;
}

void TfrmSettlements::btnCloseClick(TObject*) { Close(); }

// A name confirmed in the tree (Enter) is saved at once, not only when the row is left.
void TfrmSettlements::dbtEdited(TObject*, TcxTreeListColumn*) {
  naming_ = 0;
  TDataSet* t = Table();
  if (t == nullptr || (t->State() != dsEdit && t->State() != dsInsert)) return;
  try {
    t->Post();
  } catch (const EAbort&) {
    // Refused: the store has said why and the row has its old name back.
  }
}

// Escape on the first name of a settlement just made takes the settlement back: the user did not
// want it. It is stored already (the name is typed over a saved row), so it goes from the server.
void TfrmSettlements::dbtEditCanceled(TObject*, TcxTreeListColumn*) {
  const double key = naming_;
  naming_ = 0;
  if (key < 1) return;
  // Not inside the editor's closing: the row goes once the tree has closed it.
  Application->Post([this, key] { RemoveUnnamed(key); }, this);
}

void TfrmSettlements::RemoveUnnamed(double key) {
  TDataSet* t = Table();
  if (t == nullptr || !t->Active()) return;
  if (t->State() == dsEdit || t->State() == dsInsert) t->Cancel();
  if (!t->Locate(kKey, Variant(key), {})) return;
  if (TcxTreeListNode* node = dbt->FindNodeByKeyValue(Variant(key)); node != nullptr && node->HasChildren()) return;
  AnsiString text;
  TPacker packet(&text);
  packet.AddDouble(kKey, key);
  packet.AddDouble(u"Directory_ID", DirectoryId);
  TClientStoreDirectories* store = TClientStoreDirectories::Instance();
  if (store == nullptr || !store->DelDirectoryItem(packet.GetPacket()) || !t->Locate(kKey, Variant(key), {})) return;
  t->Delete();
  if (!madeFrom_.IsNull() && !madeFrom_.IsEmpty() && t->Locate(kKey, madeFrom_, {}))
    if (TcxTreeListNode* node = dbt->FindNodeByKeyValue(madeFrom_)) dbt->SetFocusedNode(node);
}

void TfrmSettlements::SettlementBeforePost(TDataSet* DataSet) {
  AnsiString text;
  TPacker packet(&text);
  PutRecordToPacket(DataSet, &text, &packet, String());
  TField* key = DataSet->FieldByName(kKey);
  if (key->IsNull() || key->AsFloat() < 1) packet.AddDouble(kKey, 0);
  // A settlement another user changed since it was read is asked about, as a form's record is.
  const bool checked = minder::ResolveEditedRow(*DataSet, GetTableId(u"SETTLEMENTS"), packet);
  packet.AddDouble(u"Directory_ID", DirectoryId);
  text = packet.GetPacket();
  TClientStoreDirectories* store = TClientStoreDirectories::Instance();
  if (checked && store != nullptr && store->SetDirectoryItems(text)) {
    TPacker reply(&text);
    key->SetAsFloat(reply.GetDouble(u"ID"));
    return;
  }
  // The store or the question has told the user; a new row goes away, an edited one gets its old values back.
  DataSet->Cancel();
  Abort();
}

void TfrmSettlements::AddRow(const Variant& parent, bool holdTree) {
  TDataSet* t = Table();
  if (t == nullptr) return;
  madeFrom_ = t->IsEmpty() ? Variant() : t->FieldByName(kKey)->Value();
  LastTempId -= 1;
  {
    if (holdTree) dbt->BeginUpdate();
    rtl::ScopeExit release([this, holdTree] {
      if (holdTree) dbt->EndUpdate();
    });
    try {
      t->Append();
      t->FieldByName(kParent)->SetValue(parent);
      t->FieldByName(kKey)->SetAsFloat(LastTempId);
      t->FieldByName(kName)->SetAsString(kNewName);
      t->Post();
    } catch (const EAbort&) {
      return;
    }
  }
  if (holdTree) {
    // Stepping away and back makes the tree focus the new row.
    t->Prior();
    t->Next();
  }
  dbt->SetFocusedNode(dbt->FindNodeByKeyValue(t->FieldByName(kKey)->Value()));
  // The name is typed at once: the tree takes the focus from the button that made the row, which
  // would close the editor when it got the focus back.
  if (dbt->CanFocus()) dbt->SetFocus();
  if (dbt->ShowEditor()) naming_ = t->FieldByName(kKey)->AsFloat();
}

void TfrmSettlements::miNewClick(TObject*) {
  TDataSet* t = Table();
  if (t == nullptr) return;
  Variant parent = Null;
  if (!t->IsEmpty() && !t->FieldByName(kParent)->IsNull()) parent = t->FieldByName(kParent)->Value();
  AddRow(parent, false);
}

void TfrmSettlements::miNewChildClick(TObject*) {
  TDataSet* t = Table();
  TcxTreeListNode* node = dbt->FocusedNode();
  if (t == nullptr || node == nullptr) {
    Beep();
    return;
  }
  dbt->HideEditor(true);
  try {
    if (t->State() == dsEdit || t->State() == dsInsert) t->Post();
  } catch (const EAbort&) {
    return;
  }
  // The post may have given the row its server key.
  node = dbt->FocusedNode();
  if (node == nullptr) return;
  AddRow(t->FieldByName(kKey)->Value(), true);
}

void TfrmSettlements::btnDelClick(TObject*) {
  TDataSet* t = Table();
  TcxTreeListNode* node = dbt->FocusedNode();
  if (t == nullptr || node == nullptr || node->HasChildren()) {
    Beep();
    return;
  }
  if (app::AskDelete(t->FieldByName(kName)->AsString(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
  AnsiString text;
  TPacker packet(&text);
  packet.AddDouble(kKey, t->FieldByName(kKey)->AsFloat());
  packet.AddDouble(u"Directory_ID", DirectoryId);
  TClientStoreDirectories* store = TClientStoreDirectories::Instance();
  if (store != nullptr && store->DelDirectoryItem(packet.GetPacket())) t->Delete();
}

VESK_DEFINE_CLASS(TfrmSettlements, TTableForm, &vcl::Construct<TfrmSettlements>, nullptr)
