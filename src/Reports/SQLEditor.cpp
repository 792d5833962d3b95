#include "Reports/SQLEditor.h"

#include "App/WindowParts.h"

#include "Lumar/ClientStoreLumar.h"
#include "Platform/Cx/cxEditors.h"
#include "Platform/Cx/cxLookupComboBox.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Db/Fields.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Metrics.h"
#include "Reports/GetReportParameters.h"
#include "Reports/LM.h"
#include "Reports/ParameterEditors.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Text/StringUtils.h"

VESK_DEFINE_CLASS(TfrmSQL, TForm, nullptr, nullptr)

namespace {

constexpr int kSqlSureFlags = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
constexpr const char16_t* kSqlNameTaken = u"Параметр с таким именем уже существет";
constexpr const char16_t* kSqlNotFound = u"Искомый текст не найден";

TPanel* SqlCaptionPanel(TComponent* owner, TWinControl* parent, const char16_t* name, const char16_t* caption) {
  auto* panel = app::Make<TPanel>(owner, parent, name);
  panel->SetCaption(String());
  panel->SetBevelOuter(bvNone);
  auto* header = new TPanel(owner);
  header->SetParent(panel);
  header->SetAlign(alTop);
  header->SetHeight(20);
  header->SetCaption(caption);
  return panel;
}

TcxGridDBTableView* SqlGrid(TComponent* owner, TWinControl* parent, const char16_t* name, TcxGrid*& grid) {
  auto* view = app::MakeGrid<TcxGridDBTableView>(
      owner, parent, name, String(name) + u"View", nullptr,
      {.Align = alClient, .AutoWidth = true, .ColumnFiltering = true});
  grid = view->Control();
  return view;
}

TcxGridColumn* SqlColumn(TcxGridDBTableView* view, const String& name, const char16_t* field, const char16_t* caption) {
  TcxGridColumn* c = app::MakeColumn(view, name, field, caption);
  c->SetPropertiesClass(&TcxTextEditProperties::StaticClass());
  return c;
}

// The buttons of a bar stand one under the other.
TcxButton* SqlBarButton(TComponent* owner, TPanel* bar, const char16_t* name, const char16_t* caption, int index) {
  return app::MakeButton(owner, bar, name, caption, 2, 2 + index * 24, 24, 22);
}

TPanel* SqlButtonBar(TComponent* owner, TWinControl* parent, const char16_t* name, int buttons) {
  auto* bar = app::Make<TPanel>(owner, parent, name);
  bar->SetCaption(String());
  bar->SetBounds(1, 0, 28, 4 + buttons * 24);
  bar->SetVisible(false);
  return bar;
}

bool HasResultColumn(const QueryResultFields& columns, const String& name) {
  const AnsiString wanted = rtl::StringToAnsi(UpperCase(name));
  for (const QueryResultField& column : columns)
    if (column.Name == wanted) return true;
  return false;
}

bool TestQuery(const String& text, QueryResultFields& columns) {
  TClientStoreLumar* store = TClientStoreLumar::Instance();
  return store != nullptr && store->TestSQL(text, columns);
}

}  // namespace

namespace reports {

String QueryTestText(TDataSet* queries, TDataSet* parameters) {
  return MakeTestSQL(FromUtf8OrAnsiString(queries->FieldByName(u"SQL")->AsAnsiString()), parameters);
}

}  // namespace reports

TfrmSQL::TfrmSQL(TComponent* owner, TdmLM* lm) : TForm(owner), lm_(lm) {
  SetName(u"frmSQL");
  SetCaption(u"Построитель запросов");
  SetBorderStyle(bsNone);
  SetClientWidth(900);
  SetClientHeight(600);

  pnlLeft = app::Make<TPanel>(this, this, u"pnlLeft");
  pnlLeft->SetAlign(alLeft);
  pnlLeft->SetWidth(560);
  pnlLeft->SetCaption(String());
  pnlLeft->SetBevelOuter(bvNone);

  BuildQueries();

  BuildRoles();

  BuildParameters();

  Splitter1 = app::Make<TSplitter>(this, this, u"Splitter1");
  Splitter1->SetAlign(alLeft);
  Splitter1->SetWidth(4);
  Splitter1->SetLeft(pnlLeft->Width());
  pnlRight = app::Make<TPanel>(this, this, u"pnlRight");
  pnlRight->SetAlign(alClient);
  pnlRight->SetCaption(String());
  pnlRight->SetBevelOuter(bvNone);
  pnlTools = app::Make<TPanel>(this, pnlRight, u"pnlTools");
  pnlTools->SetAlign(alTop);
  pnlTools->SetHeight(30);
  pnlTools->SetCaption(String());
  btnCheckSql = app::Make<TcxButton>(this, pnlTools, u"btnCheckSql");
  btnCheckSql->SetBounds(4, 3, 170, 24);
  btnCheckSql->SetCaption(u"Проверить SQL запрос");
  btnCheckSql->SetHint(u"Проверить SQL запрос");
  btnCheckSql->OnClick = {this, &TfrmSQL::btnCheckSqlClick};

  BuildQueryEditor();

  dlgReplace = new TReplaceDialog(this);
  dlgReplace->SetName(u"dlgReplace");
  dlgReplace->OnShow = {this, &TfrmSQL::dlgReplaceShow};
  dlgReplace->OnFind = {this, &TfrmSQL::dlgReplaceFind};
  dlgReplace->OnReplace = {this, &TfrmSQL::dlgReplaceReplace};

  EditBarTimer = new TTimer(this);
  EditBarTimer->SetName(u"EditBarTimer");
  EditBarTimer->SetInterval(300);
  EditBarTimer->OnTimer = {this, &TfrmSQL::EditBarTimerTimer};

  grdSQLsView->DataController()->SetDataSource(lm_->dsTemplateSQLs);
  sedSystemTriggerBody->SetDataSource(lm_->dsTemplateSQLs);
  sedSystemTriggerBody->SetDataField(u"SQL");
  grdParametersView->DataController()->SetDataSource(lm_->dsTemplateParameters);
  grdReportRolesView->DataController()->SetDataSource(lm_->dsTemplateRoles);
  OnShow = {this, &TfrmSQL::FormShow};
}

void TfrmSQL::BuildQueries() {
  pnlSQLs = SqlCaptionPanel(this, pnlLeft, u"pnlSQLs", u"Запросы");
  pnlSQLs->SetAlign(alTop);
  pnlSQLs->SetHeight(200);
  grdSQLsView = SqlGrid(this, pnlSQLs, u"grdSQLs", grdSQLs);
  grdSQLsView->OptionsView()->SetFooter(true);
  grdSQLsView->OptionsBehavior()->SetIncSearch(true);
  grdSQLsViewColumn1 = SqlColumn(grdSQLsView, u"grdSQLsViewColumn1", u"SQL_Name", u"Название");
  grdSQLsViewColumn1->Properties()->OnValidate = {this, &TfrmSQL::grdSQLsViewColumn1PropertiesValidate};
  grdSQLsViewColumn2 = SqlColumn(grdSQLsView, u"grdSQLsViewColumn2", u"SQL_Type_Txt", u"Тип");
  grdSQLsViewColumn3 = SqlColumn(grdSQLsView, u"grdSQLsViewColumn3", u"Master_Lookup", u"Ссылка");
  grdSQLsViewColumn4 = SqlColumn(grdSQLsView, u"grdSQLsViewColumn4", u"Master_ID", u"Master_ID");
  grdSQLsViewColumn4->SetVisible(false);
  grdSQLsViewColumn5 = SqlColumn(grdSQLsView, u"grdSQLsViewColumn5", u"Link_Field_Name", u"Поле");
  grdSQLsViewColumn6 = SqlColumn(grdSQLsView, u"grdSQLsViewColumn6", u"Master_Link_Field_Name", u"Поле мастер-датасета");
  grdSQLsView->DataController()->Summary()->FooterSummaryItems()->Add(grdSQLsViewColumn1, spFooter, skCount, u"0");
  pnlSQLButtons = SqlButtonBar(this, pnlSQLs, u"pnlSQLButtons", 4);
  btnAddSQL = SqlBarButton(this, pnlSQLButtons, u"btnAddSQL", u"+", 0);
  btnDeleteSQL = SqlBarButton(this, pnlSQLButtons, u"btnDeleteSQL", u"−", 1);
  btnBumpSQL = SqlBarButton(this, pnlSQLButtons, u"btnBumpSQL", u"▲", 2);
  btnSinkSQL = SqlBarButton(this, pnlSQLButtons, u"btnSinkSQL", u"▼", 3);
  btnAddSQL->OnClick = {this, &TfrmSQL::btnAddSQLClick};
  btnDeleteSQL->OnClick = {this, &TfrmSQL::btnDeleteSQLClick};
  btnBumpSQL->OnClick = {this, &TfrmSQL::btnBumpSQLClick};
  btnSinkSQL->OnClick = {this, &TfrmSQL::btnSinkSQLClick};
  splSQLs = app::Make<TSplitter>(this, pnlLeft, u"splSQLs");
  splSQLs->SetAlign(alTop);
  splSQLs->SetHeight(4);
  splSQLs->SetTop(pnlSQLs->Top() + pnlSQLs->Height());
}

void TfrmSQL::BuildRoles() {
  pnlReportRoles = SqlCaptionPanel(this, pnlLeft, u"pnlReportRoles", u"Роли, имеющие доступ к отчету");
  pnlReportRoles->SetAlign(alBottom);
  pnlReportRoles->SetHeight(130);
  grdReportRolesView = SqlGrid(this, pnlReportRoles, u"grdReportRoles", grdReportRoles);
  grdReportRolesViewColumn1 = SqlColumn(grdReportRolesView, u"grdReportRolesViewColumn1", u"Role_Id", u"Роли");
  grdReportRolesViewColumn1->SetPropertiesClass(&TcxLookupComboBoxProperties::StaticClass());
  if (auto* roles = dynamic_cast<TcxLookupComboBoxProperties*>(grdReportRolesViewColumn1->Properties())) {
    roles->SetDropDownListStyle(lsFixedList);
    roles->SetKeyFieldNames(u"Role_Id");
    roles->SetListFieldNames(u"Role");
    roles->SetListSource(lm_->dsRoles);
    // A role picked in its cell is the row's at once: the template counts as changed, and a close
    // asks about it rather than dropping it with the row's edit.
    roles->SetImmediatePost(true);
  }
  pnlRoleButtons = SqlButtonBar(this, pnlReportRoles, u"pnlRoleButtons", 2);
  btnAddReportRole = SqlBarButton(this, pnlRoleButtons, u"btnAddReportRole", u"+", 0);
  btnDelReportRole = SqlBarButton(this, pnlRoleButtons, u"btnDelReportRole", u"−", 1);
  btnAddReportRole->OnClick = {this, &TfrmSQL::btnAddReportRoleClick};
  btnDelReportRole->OnClick = {this, &TfrmSQL::btnDelReportRoleClick};
  splParameters = app::Make<TSplitter>(this, pnlLeft, u"splParameters");
  splParameters->SetAlign(alBottom);
  splParameters->SetHeight(4);
}

void TfrmSQL::BuildParameters() {
  pnlParameters = SqlCaptionPanel(this, pnlLeft, u"pnlParameters", u"Параметры");
  pnlParameters->SetAlign(alClient);
  grdParametersView = SqlGrid(this, pnlParameters, u"grdParameters", grdParameters);
  grdParametersView->OptionsView()->SetFooter(true);
  grdParametersView->OptionsView()->SetColumnAutoWidth(false);
  grdParametersView->OptionsBehavior()->SetIncSearch(true);
  grdParametersViewColumn1 = SqlColumn(grdParametersView, u"grdParametersViewColumn1", u"Parameter_Caption", u"Название");
  grdParametersViewColumn2 = SqlColumn(grdParametersView, u"grdParametersViewColumn2", u"Parameter_Name", u"Имя");
  grdParametersViewColumn2->Properties()->OnValidate = {this, &TfrmSQL::grdParametersViewColumn2PropertiesValidate};
  grdParametersViewColumn3 = SqlColumn(grdParametersView, u"grdParametersViewColumn3", u"Parameter_Type_Txt", u"Тип");
  grdParametersViewColumn3->Properties()->OnChange = {this, &TfrmSQL::grdParametersColumn3Change};
  grdParametersViewColumn4 = SqlColumn(grdParametersView, u"grdParametersViewColumn4", u"Directory_Lookup", u"Справочник");
  grdParametersViewColumn5 = SqlColumn(grdParametersView, u"grdParametersViewColumn5", u"Parameter_Type", u"Parameter_Type");
  grdParametersViewColumn5->SetVisible(false);
  grdParametersViewColumn6 = SqlColumn(grdParametersView, u"grdParametersViewColumn6", u"SQL_Lookup", u"SQL запрос");
  grdParametersViewColumn7 = SqlColumn(grdParametersView, u"grdParametersViewColumn7", u"SQL_Key_Field", u"Ключевое поле");
  grdParametersViewColumn8 =
      SqlColumn(grdParametersView, u"grdParametersViewColumn8", u"SQL_Display_Fields", u"Отображаемые поля");
  grdParametersViewColumn9 = SqlColumn(grdParametersView, u"grdParametersViewColumn9", u"Default_Value", u"По-умолчанию");
  grdParametersViewColumn10 = SqlColumn(grdParametersView, u"grdParametersViewColumn10", u"Dont_Ask_From_Browser_Bool",
                                     u"Не запрашивать из браузера");
  grdParametersViewColumn10->SetPropertiesClass(&TcxCheckBoxProperties::StaticClass());
  auto* dontAsk = static_cast<TcxCheckBoxProperties*>(grdParametersViewColumn10->Properties());
  dontAsk->SetValueChecked(1);
  dontAsk->SetValueUnchecked(0);
  dontAsk->SetImmediatePost(true);
  grdParametersViewColumn11 = SqlColumn(grdParametersView, u"grdParametersViewColumn11", u"Field_Format", u"Формат");
  // Wide enough for each caption and the longest type ("период времени и дат"); the rest scrolls.
  const std::pair<TcxGridColumn*, int> widths[] = {
      {grdParametersViewColumn1, 120}, {grdParametersViewColumn2, 100}, {grdParametersViewColumn3, 150},
      {grdParametersViewColumn4, 110}, {grdParametersViewColumn6, 100}, {grdParametersViewColumn7, 110},
      {grdParametersViewColumn8, 140}, {grdParametersViewColumn9, 110}, {grdParametersViewColumn10, 190},
      {grdParametersViewColumn11, 80}};
  for (auto [column, width] : widths) column->SetWidth(width);
  grdParametersView->DataController()->Summary()->FooterSummaryItems()->Add(grdParametersViewColumn1, spFooter, skCount,
                                                                            u"0");
  grdParametersView->OnFocusedItemChanged = {this, &TfrmSQL::grdParametersViewFocusedItemChanged};
  pnlParameterButtons = SqlButtonBar(this, pnlParameters, u"pnlParameterButtons", 4);
  btnAddParameter = SqlBarButton(this, pnlParameterButtons, u"btnAddParameter", u"+", 0);
  btnDeleteParameter = SqlBarButton(this, pnlParameterButtons, u"btnDeleteParameter", u"−", 1);
  btnBumpParameter = SqlBarButton(this, pnlParameterButtons, u"btnBumpParameter", u"▲", 2);
  btnSinkParameter = SqlBarButton(this, pnlParameterButtons, u"btnSinkParameter", u"▼", 3);
  btnAddParameter->OnClick = {this, &TfrmSQL::btnAddParameterClick};
  btnDeleteParameter->OnClick = {this, &TfrmSQL::btnDeleteParameterClick};
  btnBumpParameter->OnClick = {this, &TfrmSQL::btnBumpParameterClick};
  btnSinkParameter->OnClick = {this, &TfrmSQL::btnSinkParameterClick};
}

void TfrmSQL::BuildQueryEditor() {
  sedSystemTriggerBody = app::Make<TDBSynEdit>(this, pnlRight, u"sedSystemTriggerBody");
  sedSystemTriggerBody->SetAlign(alClient);
  sedSystemTriggerBody->Font()->SetName(u"Courier New");
  sedSystemTriggerBody->Font()->SetHeight(-13);
  sedSystemTriggerBody->SetHighlighter(u"SQL");
  sedSystemTriggerBody->SetLineNumbers(true);
  sedSystemTriggerBody->SetRightEdge(120);
  sedSystemTriggerBody->SetTabWidth(1);
  sedSystemTriggerBody->SetTabsToSpaces(true);
  sedSystemTriggerBody->SetTrimTrailingSpaces(true);
  sedSystemTriggerBody->SetAutoIndent(true);
  sedSystemTriggerBody->CompletionItems() = {u"SELECT", u"FROM",   u"WHERE", u"AND",    u"OR",     u"ORDER BY",
                                             u"GROUP BY", u"HAVING", u"JOIN", u"LEFT JOIN", u"INNER JOIN", u"ON",
                                             u"IN",     u"EXISTS", u"NOT",   u"NULL",   u"IS",     u"BETWEEN",
                                             u"LIKE",   u"DISTINCT", u"COUNT", u"SUM", u"MIN", u"MAX", u"NVL",
                                             u"DECODE", u"CASE",   u"WHEN",  u"THEN"};
  sedSystemTriggerBody->OnLoadData = {this, &TfrmSQL::sedSystemTriggerBodyLoadData};
  sedSystemTriggerBody->OnChange = {this, &TfrmSQL::sedSystemTriggerBodyChange};
  sedSystemTriggerBody->OnKeyDown = {this, &TfrmSQL::sedSystemTriggerBodyKeyDown};
  sedSystemTriggerBody->OnReplaceText = {this, &TfrmSQL::sedSystemTriggerBodyReplaceText};
}

void TfrmSQL::Changed() {
  if (MarkChanged) MarkChanged();
}

void TfrmSQL::FormShow(TObject*) {
  if (directoriesFetched_ || !lm_->mdDirectories->IsEmpty()) return;
  directoriesFetched_ = true;
  TClientStoreLumar* store = TClientStoreLumar::Instance();
  // Read beside the model's list, whose field the parameters' lookup is bound to, and copied in by name.
  TdxMemData fetched(nullptr);
  if (store == nullptr || !store->GetDirectories(&fetched)) return;
  TField* name = fetched.FindField(u"Directory");
  if (name == nullptr) name = fetched.FindField(u"Table_Name");
  if (name == nullptr) return;
  TDataSet* list = lm_->mdDirectories;
  for (fetched.First(); !fetched.Eof(); fetched.Next()) {
    list->Append();
    list->FieldByName(u"Directory")->SetAsString(name->AsString());
    list->Post();
  }
  list->First();
}

void TfrmSQL::EditBarTimerTimer(TObject*) {
  const TPoint mouse = Mouse->CursorPos();
  const int scrollBar = GetSystemMetrics(SM_CXVSCROLL);
  for (auto [grid, bar] : {std::pair<TcxGrid*, TPanel*>{grdSQLs, pnlSQLButtons}, {grdParameters, pnlParameterButtons},
                           {grdReportRoles, pnlRoleButtons}}) {
    const TPoint origin = grid->ClientToScreen(TPoint{0, 0});
    const bool inside = grid->Showing() && origin.X < mouse.X && mouse.X < origin.X + grid->Width() - scrollBar &&
                        origin.Y < mouse.Y && mouse.Y < origin.Y + grid->Height();
    if (inside) {
      bar->SetLeft(1);
      bar->SetTop(grid->Top() + grid->Height() / 2 - bar->Height() / 2);
      bar->SetVisible(true);
      bar->BringToFront();
    } else if (bar->Visible()) {
      bar->SetVisible(false);
    }
  }
}

void TfrmSQL::btnAddSQLClick(TObject*) {
  lm_->mdTemplateSQLs->Append();
  lm_->mdTemplateSQLs->Post();
}

void TfrmSQL::AskAndDelete(TDataSet* table, const String& question, const String& item, const String& caption) {
  if (Application->MessageBox(app::NamingItem(question, item), caption, kSqlSureFlags) == IDYES) table->Delete();
}

void TfrmSQL::btnDeleteSQLClick(TObject*) {
  TDataSet* table = lm_->mdTemplateSQLs;
  if (table->IsEmpty() || table->FieldByName(u"SQL_ID")->IsNull()) return;
  AskAndDelete(table, u"Удалить запрос?", table->FieldByName(u"SQL_Name")->AsString(), u"Удаление запроса");
}

void TfrmSQL::MoveRow(TDataSet* table, int step) {
  auto* memData = dynamic_cast<TdxCustomMemData*>(table);
  if (memData == nullptr || table->IsEmpty()) return;
  const int to = table->RecNo() + step;
  if (to < 1 || to > table->RecordCount()) return;
  memData->MoveCurRecordTo(to);
}

void TfrmSQL::btnBumpSQLClick(TObject*) { MoveRow(lm_->mdTemplateSQLs, -1); }
void TfrmSQL::btnSinkSQLClick(TObject*) { MoveRow(lm_->mdTemplateSQLs, 1); }

void TfrmSQL::btnAddParameterClick(TObject*) {
  lm_->mdTemplateParameters->Append();
  Changed();
}

void TfrmSQL::btnDeleteParameterClick(TObject*) {
  TDataSet* table = lm_->mdTemplateParameters;
  if (table->IsEmpty() || table->FieldByName(u"Parameter_ID")->IsNull()) return;
  AskAndDelete(table, u"Удалить параметр?", table->FieldByName(u"Parameter_Caption")->AsString(), u"Удаление параметра");
}

void TfrmSQL::btnBumpParameterClick(TObject*) { MoveRow(lm_->mdTemplateParameters, -1); }
void TfrmSQL::btnSinkParameterClick(TObject*) { MoveRow(lm_->mdTemplateParameters, 1); }

void TfrmSQL::btnAddReportRoleClick(TObject*) {
  TDataSet* roles = dmMain != nullptr ? dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddirROLES")) : nullptr;
  TDataSet* table = lm_->mdTemplateRoles;
  // Every role of the directory is listed already, or there is no directory to choose from.
  if (roles == nullptr || table->RecordCount() >= roles->RecordCount()) return;
  NextRoleId -= 1;
  table->Append();
  table->FieldByName(u"Template_Role_Id")->SetAsFloat(NextRoleId);
  table->FieldByName(u"LM_Template_Id")->SetAsFloat(0);
  table->FieldByName(u"Role_Id")->SetAsFloat(1);
  table->Post();
  Changed();
}

void TfrmSQL::btnDelReportRoleClick(TObject*) {
  TDataSet* table = lm_->mdTemplateRoles;
  if (table->RecordCount() == 1 || table->IsEmpty()) return;
  // The role by its name, as its cell shows it.
  String role;
  if (TDataSet* roles = dmMain != nullptr ? dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddirROLES")) : nullptr;
      roles != nullptr && roles->Active()) {
    utils::CursorKeeper keep(roles);
    if (roles->Locate(u"Role_ID", table->FieldByName(u"Role_Id")->Value(), {})) role = roles->FieldByName(u"Role")->AsString();
  }
  AskAndDelete(table, u"Удалить роль из списка ролей отчета?", role, u"Удаление роли");
}

void TfrmSQL::ValidateName(TDataSet* table, const char16_t* nameField, const char16_t* idField, Variant& value,
                           String& errorText, bool& error) {
  const String name = value.IsNull() ? String() : value.AsString();
  const Variant ownId = table->FieldByName(idField)->AsVariant();
  const int count = table->RecordCount();
  TField* names = table->FieldByName(nameField);
  TField* ids = table->FieldByName(idField);
  for (int i = 0; i < count; ++i) {
    const Variant id = table->ReadRowValue(i, ids);
    if (!ownId.IsNull() && !id.IsNull() && id.AsDouble() == ownId.AsDouble()) continue;
    const Variant other = table->ReadRowValue(i, names);
    if (!other.IsNull() && other.AsString() == name) {
      error = true;
      errorText = kSqlNameTaken;
      return;
    }
  }
  if (table->State() != dsEdit && table->State() != dsInsert) table->Edit();
  names->SetAsString(name);
  table->Post();
}

void TfrmSQL::grdSQLsViewColumn1PropertiesValidate(TObject*, Variant& DisplayValue, String& ErrorText, bool& Error) {
  ValidateName(lm_->mdTemplateSQLs, u"SQL_Name", u"SQL_ID", DisplayValue, ErrorText, Error);
}

void TfrmSQL::grdParametersViewColumn2PropertiesValidate(TObject*, Variant& DisplayValue, String& ErrorText,
                                                         bool& Error) {
  ValidateName(lm_->mdTemplateParameters, u"Parameter_Name", u"Parameter_ID", DisplayValue, ErrorText, Error);
}

void TfrmSQL::ShowParameterColumns(int type) {
  grdParametersViewColumn4->Properties()->SetReadOnly(!reports::ChoosesTableRecord(type));
  const bool query = reports::IsQueryParameter(type);
  grdParametersViewColumn6->Properties()->SetReadOnly(!query);
  grdParametersViewColumn7->Properties()->SetReadOnly(!query);
  if (query) grdParametersViewColumn8->Properties()->SetReadOnly(false);
}

void TfrmSQL::grdParametersViewFocusedItemChanged(TcxCustomGridView*, TcxGridColumn*, TcxGridColumn*) {
  TDataSet* table = lm_->mdTemplateParameters;
  if (table->IsEmpty() && table->State() != dsInsert) return;
  ShowParameterColumns(table->FieldByName(u"Parameter_Type")->AsInteger());
}

void TfrmSQL::grdParametersColumn3Change(TObject*) {
  TDataSet* table = lm_->mdTemplateParameters;
  const int type = table->FieldByName(u"Parameter_Type")->AsInteger();
  ShowParameterColumns(type);
  if (table->FieldByName(u"SQL_Lookup")->AsString().empty()) return;
  if (table->State() != dsEdit && table->State() != dsInsert) table->Edit();
  if (!reports::ChoosesTableRecord(type)) table->FieldByName(u"Directory")->Clear();
  if (!reports::IsQueryParameter(type)) {
    table->FieldByName(u"SQL_ID")->Clear();
    table->FieldByName(u"SQL_Key_Field")->Clear();
  }
}

void TfrmSQL::btnCheckSqlClick(TObject*) {
  TDataSet* queries = lm_->mdTemplateSQLs;
  if (queries->IsEmpty()) return;
  if (queries->State() == dsEdit || queries->State() == dsInsert) queries->Post();
  QueryResultFields columns;
  if (TestQuery(reports::QueryTestText(queries, lm_->mdTemplateParameters), columns))
    Application->MessageBox(u"SQL запрос составлен верно!", u"SQL", MB_OK | MB_ICONINFORMATION);
}

bool TfrmSQL::CheckQueries() {
  TDataSet* queries = lm_->mdTemplateSQLs;
  TDataSet* parameters = lm_->mdTemplateParameters;
  queries->DisableControls();
  const auto fail = [&] {
    queries->EnableControls();
    if (sedSystemTriggerBody->CanFocus()) sedSystemTriggerBody->SetFocus();
    return false;
  };
  for (queries->First(); !queries->Eof(); queries->Next()) {
    if (queries->FieldByName(u"SQL_Type")->AsInteger() == 1) continue;
    QueryResultFields columns;
    if (!TestQuery(reports::QueryTestText(queries, parameters), columns)) return fail();
    const String master = queries->FieldByName(u"Master_Lookup")->AsString();
    if (master.empty()) continue;
    if (!HasResultColumn(columns, queries->FieldByName(u"Link_Field_Name")->AsString())) return fail();
    const String masterField = queries->FieldByName(u"Master_Link_Field_Name")->AsString();
    const TBookmark detail = queries->GetBookmark();
    if (!queries->Locate(u"SQL_Name", master, {loCaseInsensitive})) {
      queries->GotoBookmark(detail);
      return fail();
    }
    // The master is tested as the detail is: its parameters get values and it never runs in full.
    QueryResultFields masterColumns;
    if (!TestQuery(reports::QueryTestText(queries, parameters), masterColumns)) return fail();
    if (!HasResultColumn(masterColumns, masterField)) return fail();
    queries->GotoBookmark(detail);
  }
  queries->EnableControls();
  return true;
}

void TfrmSQL::sedSystemTriggerBodyLoadData(TObject*) {
  TField* field = sedSystemTriggerBody->Field();
  sedSystemTriggerBody->SetText(field != nullptr ? DecodeAnsiOrUtf8String(field->AsAnsiString()) : String());
}

void TfrmSQL::sedSystemTriggerBodyChange(TObject*) { Changed(); }

void TfrmSQL::sedSystemTriggerBodyKeyDown(TObject*, WORD& Key, TShiftState Shift) {
  if (Key == u'F' && Shift.Contains(ssCtrl)) dlgReplace->Execute();
}

void TfrmSQL::sedSystemTriggerBodyReplaceText(TObject*, const String& ASearch, const String& AReplace, int, int,
                                              TSynReplaceAction& Action) {
  const int answer = Application->MessageBox(u"Заменить текст '" + ASearch + u"' текстом '" + AReplace + u"'?",
                                             String(), MB_YESNOALLCANCEL | MB_ICONINFORMATION);
  switch (answer) {
    case IDYES:
      Action = raReplace;
      Changed();
      break;
    case IDALL:
      Action = raReplaceAll;
      Changed();
      break;
    case IDNO:
      Action = raSkip;
      break;
    default:
      Action = raCancel;
  }
}

void TfrmSQL::dlgReplaceShow(TObject*) {
  sedSystemTriggerBody->SetCaretPos(0);
  sedSystemTriggerBody->ClearSelection();
}

void TfrmSQL::dlgReplaceFind(TObject*) {
  if (sedSystemTriggerBody->SearchReplace(dlgReplace->FindText(), String(), {}) == 0)
    Application->MessageBox(kSqlNotFound, String(), MB_OK | MB_ICONINFORMATION);
}

void TfrmSQL::dlgReplaceReplace(TObject*) {
  const String find = dlgReplace->FindText();
  const String text = sedSystemTriggerBody->Text();
  if (find.empty() || AnsiUpperCase(text).find(AnsiUpperCase(find), static_cast<std::size_t>(sedSystemTriggerBody->CaretPos())) ==
                          String::npos) {
    Application->MessageBox(kSqlNotFound, String(), MB_OK | MB_ICONINFORMATION);
    return;
  }
  sedSystemTriggerBody->SearchReplace(find, dlgReplace->ReplaceText(), {ssoReplace, ssoReplaceAll, ssoPrompt});
}
