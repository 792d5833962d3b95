#include "Admin/AuditSettings.h"

#include "App/WindowParts.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Lumar/ClientStoreLumar.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Metadata/MessageIds.h"
#include "Utils/Metadata/MessageUtils.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Packet/Packer.h"

#include <unordered_set>

VESK_DEFINE_CLASS(TfrmAuditSettings, TForm, &vcl::Construct<TfrmAuditSettings>, nullptr)

namespace {

constexpr double kMarked = -1;

// A row's value of a field that may be missing; Null then.
Variant RowValue(const TDataSet* table, int row, const TField* field) {
  return field != nullptr ? table->ReadRowValue(row, field) : Variant(Null);
}

bool IsTable(const TDataSet* table, int row, const TField* field, double tableId) {
  const Variant v = table->ReadRowValue(row, field);
  return !v.IsNull() && v.AsDouble() == tableId;
}

TdxMemData* MainTable(const char16_t* name) {
  return dmMain != nullptr ? dynamic_cast<TdxMemData*>(dmMain->FindComponent(name)) : nullptr;
}

Variant KeyOf(const TField* field) {
  return field == nullptr || field->IsNull() ? Variant(Null) : Variant(field->AsFloat());
}

}  // namespace

const String& TfrmAuditSettings::AuditTriggersScript() {
  static const String script = rtl::Utf8ToString(
    " DECLARE \n"
    "     CURSOR cExistingAuditTrg IS \n"
    "         SELECT Trigger_Name \n"
    "           FROM user_triggers \n"
    "          WHERE UPPER(trigger_name) LIKE 'TRG_AUDIT_%'; \n"
    "     CURSOR cTriggersForTables IS \n"
    "         SELECT DISTINCT GetTableName(aus.Table_ID) Table_Name, \n"
    "                         aus.Table_ID, \n"
    "                         (SELECT COUNT(*) \n"
    "                            FROM Tables_Fields                           WHERE Table_Id = aus.Table_ID  \n"
    "                            AND UPPER(Field_Name) = 'CHANGED_BY_USER_ID') HasUserID \n"
    "           FROM Audit_Settings aus \n"
    "          WHERE EXISTS (SELECT * \n"
    "                   FROM User_Tables \n"
    "                  WHERE UPPER(Table_Name) = UPPER(GetTableName(aus.Table_ID))); \n"
    "     aSQL                 VARCHAR2(10000); \n"
    "     Exe                  NUMBER; \n"
    "     Tmp                  NUMBER; \n"
    "     ActionAuditTrg       CLOB;   \n"
    "     szActionAuditTrg     VARCHAR2(32000); \n"
    "     TmpActionAuditTrg    CLOB; \n"
    "     NewRecPreviewString  VARCHAR2(5000); \n"
    "     OldRecPreviewString  VARCHAR2(5000); \n"
    "     PKName               VARCHAR2(50); \n"
    "     Primary_Key_Value_ID NUMBER; \n"
    " BEGIN \n"
    "     -- грохаем триггера  \n"
    "    FOR i IN cExistingAuditTrg \n"
    "     LOOP \n"
    "         BEGIN \n"
    "             ActionAuditTrg := 'DROP TRIGGER ' || i.Trigger_Name; \n"
    "             EXECUTE IMMEDIATE ActionAuditTrg; \n"
    "         EXCEPTION \n"
    "             WHEN OTHERS THEN \n"
    "                 NULL; \n"
    "         END; \n"
    "     END LOOP; \n"
    "  \n"
    "     FOR j IN cTriggersForTables \n"
    "     LOOP \n"
    "         ActionAuditTrg := genaudittriggerfortable(j.Table_ID); \n"
    "         EXECUTE IMMEDIATE ActionAuditTrg; \n"
    "         SELECT MAX(Table_Field_ID) \n"
    "           INTO Primary_Key_Value_ID \n"
    "           FROM Tables_Fields \n"
    "          WHERE Table_ID = GetTableID('AUDIT_EVENTS') \n"
    "            AND UPPER(Field_Name) = 'PRIMARY_KEY_VALUE'; \n"
    "  \n"
    "         INSERT INTO Dynamic_Links_Tables \n"
    "             (Dynamic_Link_Table_ID, \n"
    "              Table_ID, \n"
    "              Table_Field_ID) \n"
    "             SELECT Dynamic_Links_Tables_S.NextVal Seq, \n"
    "                    j.Table_ID, \n"
    "                    Primary_Key_Value_ID \n"
    "               FROM dual dd \n"
    "              WHERE NOT EXISTS (SELECT * \n"
    "                       FROM Dynamic_Links_Tables \n"
    "                      WHERE Table_ID = j.Table_ID \n"
    "                        AND Table_Field_ID = Primary_Key_Value_ID); \n"
    "         COMMIT; \n"
    "  \n"
    "     END LOOP; \n"
    " END; ");
  return script;
}

TfrmAuditSettings::TfrmAuditSettings(TComponent* owner) : TForm(owner) {
  SetName(u"frmAuditSettings");
  SetCaption(u"Настройки аудита");
  SetClientWidth(900);
  SetClientHeight(560);
  OnShow = TNotifyEvent(this, &TfrmAuditSettings::FormShow);
  OnClose = TCloseEvent(this, &TfrmAuditSettings::FormClose);

  pnlHeader = app::MakeHeader(this);
  btnMySave = app::MakeHeaderButton(this, pnlHeader, u"btnMySave", u"Сохранить", u"Сохранить", 4, 110);
  btnMySave->OnClick = TNotifyEvent(this, &TfrmAuditSettings::btnMySaveClick);
  btnClose = app::MakeHeaderButton(this, pnlHeader, u"btnClose", u"Закрыть", u"Закрыть", 786, 110);
  btnClose->SetAnchors(TAnchors{akTop, akRight});
  btnClose->OnClick = TNotifyEvent(this, &TfrmAuditSettings::btnCloseClick);

  mdTables = new TdxMemData(this);
  mdTables->SetName(u"mdTables");
  mdTablesFields = new TdxMemData(this);
  mdTablesFields->SetName(u"mdTablesFields");
  app::AddField(mdTablesFields, ftString, u"Field_Name", 255);
  app::AddField(mdTablesFields, ftFloat, u"Table_Field_ID");
  app::AddField(mdTablesFields, ftWideString, u"Field_Caption", 255);
  app::AddField(mdTablesFields, ftSmallint, u"Logging_Bool");
  app::AddField(mdTablesFields, ftFloat, u"Table_ID");
  mdTablesFields->AfterPost = TDataSetNotifyEvent(this, &TfrmAuditSettings::mdTablesFieldsAfterPost);
  mdAuditSettings = new TdxMemData(this);
  mdAuditSettings->SetName(u"mdAuditSettings");
  dsTables = new TDataSource(this);
  dsTables->SetName(u"dsTables");
  dsTables->SetDataSet(mdTables);
  dsTablesFields = new TDataSource(this);
  dsTablesFields->SetName(u"dsTablesFields");
  dsTablesFields->SetDataSet(mdTablesFields);

  pnlTables = new TPanel(this);
  pnlTables->SetName(u"pnlTables");
  pnlTables->SetParent(this);
  pnlTables->SetAlign(alLeft);
  pnlTables->SetWidth(420);
  pnlTables->SetCaption(String());
  grdTablesView = app::MakeGrid<TcxGridDBTableView>(
      this, pnlTables, u"grdTables", u"grdTablesView", dsTables,
      {.Align = alClient, .AutoWidth = true, .Editing = false, .ColumnFiltering = true});
  grdTables = grdTablesView->Control();
  grdTablesView->OptionsSelection()->SetCellSelect(false);
  app::MakeColumn(grdTablesView, String(), u"TABLE_CAPTION", u"Название");
  app::MakeColumn(grdTablesView, String(), u"TABLE_NAME", u"Таблица");

  pnlFields = new TPanel(this);
  pnlFields->SetName(u"pnlFields");
  pnlFields->SetParent(this);
  pnlFields->SetAlign(alClient);
  pnlFields->SetCaption(String());
  chkLogInsertDelete = new TcxCheckBox(this);
  chkLogInsertDelete->SetName(u"chkLogInsertDelete");
  chkLogInsertDelete->SetParent(pnlFields);
  chkLogInsertDelete->SetAlign(alTop);
  chkLogInsertDelete->SetCaption(u"Вести аудит добавления/удаления записей");
  chkLogInsertDelete->OnClick = TNotifyEvent(this, &TfrmAuditSettings::chkLogInsertDeleteClick);
  grdTablesFieldsView = app::MakeGrid<TcxGridDBTableView>(this, pnlFields, u"grdTablesFields", u"grdTablesFieldsView",
                                                          dsTablesFields,
                                                          {.Align = alClient, .AutoWidth = true, .ColumnFiltering = true});
  grdTablesFields = grdTablesFieldsView->Control();
  app::MakeColumn(grdTablesFieldsView, String(), u"Field_Caption", u"Название поля")->Options()->SetEditing(false);
  app::MakeColumn(grdTablesFieldsView, String(), u"Field_Name", u"Поле")->Options()->SetEditing(false);
  TcxGridColumn* logging = app::MakeColumn(grdTablesFieldsView, String(), u"Logging_Bool", u"Аудит");
  logging->SetPropertiesClass(&TcxCheckBoxProperties::StaticClass());
  auto* check = static_cast<TcxCheckBoxProperties*>(logging->Properties());
  check->SetValueChecked(1);
  check->SetValueUnchecked(0);
  // A click is a choice made: the row posts at once, and its post marks the setting.
  check->SetImmediatePost(true);
  logging->SetMinWidth(90);
}

double TfrmAuditSettings::AuditTableId() const {
  TdxMemData* tables = MainTable(u"mddirTABLES");
  if (tables == nullptr || !tables->Active()) return 0;
  TField* id = tables->FindField(u"Table_ID");
  if (id == nullptr) return 0;
  // The shared table's current row is put back.
  const int row = tables->RecNo();
  const double found =
      tables->Locate(u"Table_Name", Variant(String(u"AUDIT_SETTINGS")), {loCaseInsensitive}) ? id->AsFloat() : 0;
  if (row > 0) tables->SetRecNo(row);
  return found;
}

bool TfrmAuditSettings::LoadSettings(double auditTableId) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr) return false;
  AnsiString text;
  TPacker packet(&text);
  packet.AutoUpdate = false;
  packet.AddDouble(dynoforms::kSearchInTableId, auditTableId);
  packet.AddDouble(u"FORM_MODE", 1);
  return store->GetTableData(packet, mdAuditSettings);
}

bool TfrmAuditSettings::LocateSetting(const Variant& tableId, const Variant& fieldId) {
  return mdAuditSettings->Active() &&
         mdAuditSettings->Locate(u"Table_ID;Table_Field_ID", VarArrayOf({tableId, fieldId}), {});
}

void TfrmAuditSettings::AddSetting(double tableId, const Variant& fieldId) {
  mdAuditSettings->Append();
  mdAuditSettings->FieldByName(u"Audit_Setting_ID")->SetAsFloat(kMarked);
  mdAuditSettings->FieldByName(u"Table_ID")->SetAsFloat(tableId);
  if (!fieldId.IsNull()) mdAuditSettings->FieldByName(u"Table_Field_ID")->SetAsVariant(fieldId);
  mdAuditSettings->Post();
}

void TfrmAuditSettings::MarkLocatedSetting() {
  mdAuditSettings->Edit();
  mdAuditSettings->FieldByName(u"Table_Field_ID")->SetAsFloat(kMarked);
  mdAuditSettings->Post();
}

double TfrmAuditSettings::CurrentTableId() const {
  TField* id = mdTables->FindField(u"Table_ID");
  return id != nullptr && !id->IsNull() ? id->AsFloat() : 0;
}

void TfrmAuditSettings::FormShow(TObject*) {
  if (mdTables->Active() && !mdTables->IsEmpty()) return;
  TdxMemData* tables = MainTable(u"mddirTABLES");
  if (tables == nullptr) {
    Beep();
    return;
  }
  const double auditTableId = AuditTableId();
  if (auditTableId == 0 || !LoadSettings(auditTableId)) {
    Beep();
    return;
  }
  mdTables->AfterScroll = TDataSetNotifyEvent();
  mdTables->DisableControls();
  mdTables->CreateFieldsFromDataSet(tables, mdTables);
  mdTables->Open();
  mdTables->LoadFromDataSet(tables);
  mdTables->First();
  mdTables->EnableControls();
  mdTablesAfterScroll(mdTables);
  mdTables->AfterScroll = TDataSetNotifyEvent(this, &TfrmAuditSettings::mdTablesAfterScroll);
}

int TfrmAuditSettings::FirstFieldRow(TdxMemData* fields, TField* table, double tableId) {
  const int count = fields->RecordCount();
  const auto answers = [&](int row) {
    return row >= 0 && row < count && IsTable(fields, row, table, tableId) &&
           (row == 0 || !IsTable(fields, row - 1, table, tableId));
  };
  if (count == indexedFieldRows_) {
    const auto it = firstFieldRows_.find(tableId);
    if (it != firstFieldRows_.end() && answers(it->second)) return it->second;
  }
  firstFieldRows_.clear();
  for (int row = 0; row < count; ++row) {
    const Variant v = fields->ReadRowValue(row, table);
    if (!v.IsNull()) firstFieldRows_.emplace(v.AsDouble(), row);
  }
  indexedFieldRows_ = count;
  const auto it = firstFieldRows_.find(tableId);
  return it != firstFieldRows_.end() ? it->second : -1;
}

void TfrmAuditSettings::mdTablesAfterScroll(TDataSet*) {
  const double tableId = CurrentTableId();
  TdxMemData* fields = MainTable(u"mddirTABLES_FIELDS");
  if (fields == nullptr) {
    Beep();
    return;
  }
  // The grid hears of the new rows once; they come from the settings: nothing to post back to them.
  rtl::RestoreValue<TDataSetNotifyEvent> afterPost(mdTablesFields->AfterPost, TDataSetNotifyEvent());
  mdTablesFields->DisableControls();
  rtl::ScopeExit enable([this] { mdTablesFields->EnableControls(); });
  mdTablesFields->Close();
  mdTablesFields->Open();

  // The table's settings in one walk of them: its fields marked, and its inserts and deletes.
  std::unordered_set<double> marked;
  bool rowsLogged = false;
  if (mdAuditSettings->Active()) {
    mdAuditSettings->CheckBrowseMode();
    TField* settingTable = mdAuditSettings->FindField(u"Table_ID");
    TField* settingField = mdAuditSettings->FindField(u"Table_Field_ID");
    for (int row = 0; settingTable != nullptr && row < mdAuditSettings->RecordCount(); ++row) {
      if (!IsTable(mdAuditSettings, row, settingTable, tableId)) continue;
      const Variant field = RowValue(mdAuditSettings, row, settingField);
      if (field.IsNull())
        rowsLogged = true;
      else
        marked.insert(field.AsDouble());
    }
  }
  const TNotifyEvent click = chkLogInsertDelete->OnClick;
  chkLogInsertDelete->OnClick = TNotifyEvent();
  chkLogInsertDelete->SetChecked(rowsLogged);
  chkLogInsertDelete->OnClick = click;

  TField* table = fields->Active() ? fields->FindField(u"Table_ID") : nullptr;
  if (table == nullptr) return;
  const int first = FirstFieldRow(fields, table, tableId);
  if (first < 0) return;
  // Read in place: the shared field list keeps its current row.
  TField* id = fields->FindField(u"Table_Field_ID");
  TField* name = fields->FindField(u"Field_Name");
  TField* caption = fields->FindField(u"Field_Caption");
  TField* isVirtual = fields->FindField(u"Virtual_Bool");
  TField* toTable = mdTablesFields->FieldByName(u"Table_ID");
  TField* toId = mdTablesFields->FieldByName(u"Table_Field_ID");
  TField* toName = mdTablesFields->FieldByName(u"Field_Name");
  TField* toCaption = mdTablesFields->FieldByName(u"Field_Caption");
  TField* toLogging = mdTablesFields->FieldByName(u"Logging_Bool");
  const int count = fields->RecordCount();
  for (int row = first; row < count && IsTable(fields, row, table, tableId); ++row) {
    if (utils::ValueTrue(RowValue(fields, row, isVirtual))) continue;
    const Variant idValue = RowValue(fields, row, id);
    const double fieldId = idValue.IsNull() ? 0 : idValue.AsDouble();
    mdTablesFields->Append();
    toTable->SetAsFloat(tableId);
    toId->SetAsFloat(fieldId);
    toName->SetAsString(VarToStr(RowValue(fields, row, name)));
    toCaption->SetAsString(VarToStr(RowValue(fields, row, caption)));
    toLogging->SetAsInteger(marked.count(fieldId) > 0 ? 1 : 0);
    mdTablesFields->Post();
  }
  mdTablesFields->First();
}

void TfrmAuditSettings::mdTablesFieldsAfterPost(TDataSet*) {
  Changed = true;
  const Variant tableId = KeyOf(mdTablesFields->FieldByName(u"Table_ID"));
  const Variant fieldId = KeyOf(mdTablesFields->FieldByName(u"Table_Field_ID"));
  const bool on = mdTablesFields->FieldByName(u"Logging_Bool")->AsInteger() == 1;
  if (on) {
    if (LocateSetting(tableId, fieldId)) {
      mdAuditSettings->Edit();
      mdAuditSettings->FieldByName(u"Table_Field_ID")->SetAsVariant(fieldId);
      mdAuditSettings->Post();
    } else if (mdAuditSettings->Active()) {
      AddSetting(CurrentTableId(), fieldId);
    }
  } else if (LocateSetting(tableId, fieldId)) {
    MarkLocatedSetting();
  }
}

void TfrmAuditSettings::chkLogInsertDeleteClick(TObject*) {
  if (!mdAuditSettings->Active() || !mdTables->Active() || mdTables->IsEmpty()) return;
  Changed = true;
  const double tableId = CurrentTableId();
  if (chkLogInsertDelete->Checked()) {
    // Any row of the table marked for deletion comes back as its insert/delete setting.
    if (LocateSetting(tableId, kMarked)) {
      mdAuditSettings->Edit();
      mdAuditSettings->FieldByName(u"Table_Field_ID")->Clear();
      mdAuditSettings->Post();
    } else {
      AddSetting(tableId, Null);
    }
  } else if (LocateSetting(tableId, Null)) {
    MarkLocatedSetting();
  }
}

void TfrmAuditSettings::btnMySaveClick(TObject*) { SaveSettings(); }

void TfrmAuditSettings::PostTick() {
  grdTablesFieldsView->DataController()->Post();
  if (mdTablesFields->State() == dsEdit || mdTablesFields->State() == dsInsert) mdTablesFields->Post();
}

bool TfrmAuditSettings::SaveSettings() {
  const double auditTableId = AuditTableId();
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (auditTableId == 0 || store == nullptr || !mdAuditSettings->Active()) {
    Beep();
    return false;
  }
  PostTick();
  TField* key = mdAuditSettings->FieldByName(u"Audit_Setting_ID");
  TField* table = mdAuditSettings->FieldByName(u"Table_ID");
  TField* field = mdAuditSettings->FieldByName(u"Table_Field_ID");
  for (mdAuditSettings->First(); !mdAuditSettings->Eof(); mdAuditSettings->Next()) {
    // Each request in a packet of its own: no key of one row travels with the next.
    AnsiString text;
    TPacker packet(&text);
    packet.AutoUpdate = false;
    const bool removed = !field->IsNull() && field->AsFloat() == kMarked;
    const bool added = key->AsFloat() == kMarked;
    if (removed && added) continue;
    if (removed) {
      packet.AddDouble(u"Del_In_Table_Id", auditTableId);
      packet.AddDouble(u"Audit_Setting_ID", key->AsFloat());
      AnsiString request = packet.GetPacket();
      if (!store->DelTableRecord(request)) {
        Beep();
        Application->MessageBox(u"Ошибка при удалении поля из настроек аудита", u"Ошибка", MB_OK | MB_ICONERROR);
        return false;
      }
      continue;
    }
    packet.AddDouble(u"Set_In_Table_Id", auditTableId);
    packet.AddDouble(u"Audit_Setting_ID", key->AsFloat());
    packet.AddDouble(u"Table_ID", table->AsFloat());
    if (field->IsNull())
      packet.AddString(u"Table_Field_ID", String());
    else
      packet.AddDouble(u"Table_Field_ID", field->AsFloat());
    AnsiString request = packet.GetPacket();
    if (!store->SetTableRecords(request, false)) {
      Beep();
      return false;
    }
  }
  TClientStoreLumar* lumar = TClientStoreLumar::Instance();
  if (lumar == nullptr) {
    Beep();
    return false;
  }
  if (!lumar->GetQueryResult(AuditTriggersScript(), nullptr, nullptr, nullptr)) return false;
  AnsiString text;
  TPacker reload(&text);
  reload.AutoUpdate = false;
  reload.AddDouble(dynoforms::kSearchInTableId, auditTableId);
  if (!store->GetTableData(reload, mdAuditSettings)) {
    Beep();
    return false;
  }
  Changed = false;
  ShowMessage(u"Триггера аудита успешно сгенерированы!");
  return true;
}

void TfrmAuditSettings::btnCloseClick(TObject*) { Close(); }

// Settings ticked and not saved are asked about, as in the other editors, whichever way the window
// closes (its button or the strip's).
void TfrmAuditSettings::FormClose(TObject*, TCloseAction& Action) {
  PostTick();
  Action = caFree;
  if (!Changed) return;
  const int answer = MU != nullptr ? MU->ShowMessageById(MB_YESNOCANCEL | MB_ICONQUESTION, utils::kMessageUnsavedChanges,
                                                         utils::kMessageCaption)
                                   : IDCANCEL;
  if (answer == IDYES ? !SaveSettings() : answer != IDNO) Action = caNone;
}
