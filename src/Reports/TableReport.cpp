#include "Reports/TableReport.h"

#include "App/GridUtils.h"
#include "App/WindowParts.h"
#include "App/WindowsPanelManager.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Forms/ChangesTracer.h"
#include "Minder/Minder.h"
#include "Platform/Report/FlexCelReport.h"
#include "Platform/Report/XlsxWorkbook.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Vcl/DataModule.h"
#include "Platform/Vcl/Dialogs.h"
#include "Reports/MinderReports.h"
#include "Reports/ReportSelection.h"
#include "ReportFile/TemplateFile.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemData.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <memory>
#include <vector>

VESK_DEFINE_CLASS(TfrmTableReport, TTableForm, &vcl::Construct<TfrmTableReport>, nullptr)

namespace {

using app::Focus;
using app::Make;
using app::MakeColumn;
using app::MakeLookup;
using app::MakeToolButton;
using app::MouseInside;

constexpr app::TFieldRows kReportRows{110, 360};

// A label and its editor on one row of the fields panel.
template <class T>
T* MakeField(TComponent* owner, TWinControl* parent, const char16_t* name, const String& label, int row) {
  kReportRows.Label(owner, parent, u"l" + String(name).substr(3), label, 8, row);
  T* edit = Make<T>(owner, parent, name);
  kReportRows.Place(edit, 8, row);
  return edit;
}

// An empty data set with every column of the table: no record has the key 0.
void FetchShape(TdxMemData* into, double tableId) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr) return;
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  packet.AddDouble(dynoforms::kSearchInTableId, tableId);
  const String key = GetPrimaryKeyField(tableId);
  dynoforms::AddKeyCondition(packet, key, 0);
  store->GetTableData(packet, into);
}

// The tables whose rows the table's record form shows in child grids, in reference order.
std::vector<double> ChildTables(double tableId) {
  std::vector<double> out;
  TDataSet* refs = dmMain != nullptr ? static_cast<TDataSet*>(dmMain->mddirTABLES_REFERENCES) : nullptr;
  if (refs == nullptr || !refs->Active()) return out;
  utils::CursorKeeper keep(refs);
  for (refs->First(); !refs->Eof(); refs->Next())
    if (utils::FieldNumber(refs->FindField(u"Master_Table_ID")) == tableId &&
        utils::FieldNumber(refs->FindField(u"Reference_Type_ID")) == 1 &&
        utils::FieldTrue(refs->FindField(u"Show_In_Parent_Form_Bool")))
      out.push_back(utils::FieldNumber(refs->FindField(u"Foreign_Table_ID")));
  return out;
}

void DesignPrintBody(TMinder& m, const String& file, double tableId) {
  TDataModule module(nullptr);
  module.SetName(reports::kReportEnvironment);
  reports::LoadTableReportDataSets(m, &module, tableId, 0);
  auto* report = new TfrxReport(&module);
  report->ParentTemplates = &reports::StoredTemplateBody;
  report->LoadFromFile(file, false);
  reports::RegisterReportFunctions(*report);
  report->OnUserFunction = TfrxUserFunctionEvent(&reports::ReportUserFunction);
  report->DesignReport(true, false);
}

void DesignWorkbookBody(const String& file, double tableId) {
  std::unique_ptr<TForm> holder(new TForm(nullptr));
  holder->SetName(reports::kHolderFormName);
  auto* form = new TdxMemData(holder.get());
  form->SetName(u"FORM");
  FetchShape(form, tableId);
  for (double child : ChildTables(tableId)) {
    auto* rows = new TdxMemData(holder.get());
    rows->SetName(reports::FreeComponentName(holder.get(), UpperCase(GetTableName(child))));
    FetchShape(rows, child);
  }
  TXLSAdapter adapter(nullptr);
  TFlexCelReport report(nullptr);
  report.SetAdapter(&adapter);
  report.SetDataModule(holder.get());
  report.SetTemplate(file);
  report.SetDeleteEmptyRows(false);
  report.SetDateTimeFormat(u"dd.mm.yyyy hh:mm");
  // The workbook is edited in the desktop's spreadsheet program; the window lists the tags.
  ShellOpen(file);
  report.Design();
}

}  // namespace

TfrmTableReport::TfrmTableReport(TComponent* owner) : TTableForm(owner) {
  SetName(u"frmTableReport");
  SetCaption(u"Отчет таблицы");
  SetClientWidth(640);
  SetClientHeight(440);
  SetColor(clBtnFace);

  mdTablesReportsConditions = new TdxMemData(this);
  mdTablesReportsConditions->SetName(u"mdTablesReportsConditions");
  dsTablesReportsConditions = new TDataSource(this);
  dsTablesReportsConditions->SetName(u"dsTablesReportsConditions");
  dsTablesReportsConditions->SetDataSet(mdTablesReportsConditions);

  TmpFields = new TdxMemData(this);
  TmpFields->SetName(u"TmpFields");
  app::DefineFieldChoice(TmpFields);
  dsTmpFields = new TDataSource(this);
  dsTmpFields->SetName(u"dsTmpFields");
  dsTmpFields->SetDataSet(TmpFields);

  dsComparisonOperators = new TDataSource(this);
  dsComparisonOperators->SetName(u"dsComparisonOperators");
  dsDataTypes = new TDataSource(this);
  dsDataTypes->SetName(u"dsDataTypes");
  if (dmMain != nullptr) {
    dsComparisonOperators->SetDataSet(dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddirCOMPARISON_OPERATORS")));
    dsDataTypes->SetDataSet(dynamic_cast<TDataSet*>(dmMain->FindComponent(u"mddirDATA_TYPES")));
  }

  pnlTop = Make<TPanel>(this, this, u"pnlTop");
  pnlTop->SetAlign(alTop);
  pnlTop->SetHeight(40);
  pnlTop->SetCaption(String());
  btnSave = Make<TcxButton>(this, pnlTop, u"btnSave");
  btnSave->SetBounds(8, 7, 100, 25);
  btnSave->SetCaption(u"Сохранить");
  btnClose = Make<TcxButton>(this, pnlTop, u"btnClose");
  btnClose->SetBounds(114, 7, 100, 25);
  btnClose->SetCaption(u"Закрыть");

  BuildFields();
  BuildConditions();

  Timer = new TTimer(this);
  Timer->SetName(u"Timer");
  Timer->SetInterval(500);
  Timer->SetEnabled(false);
  Timer->OnTimer = TNotifyEvent(this, &TfrmTableReport::TimerTimer);
}

TfrmTableReport::~TfrmTableReport() = default;

void TfrmTableReport::BuildFields() {
  pnlFields = Make<TPanel>(this, this, u"pnlFields");
  pnlFields->SetTop(pnlTop->Height());
  pnlFields->SetAlign(alTop);
  pnlFields->SetHeight(8 + 5 * app::TFieldRows::kRow + 6);
  pnlFields->SetCaption(String());
  edtTABLE_REPORT = MakeField<TcxTextEdit>(this, pnlFields, u"edtTABLE_REPORT", u"Название отчета", 0);
  dleTABLE_ID = MakeField<TcxLookupComboBox>(this, pnlFields, u"dleTABLE_ID", u"Таблица", 1);
  dleTABLE_ID->Properties()->SetImmediatePost(true);
  if (dmMain != nullptr && dmMain->mddirTABLES != nullptr) {
    auto* tables = new TDataSource(this);
    tables->SetName(u"dsTables");
    tables->SetDataSet(dmMain->mddirTABLES);
    dleTABLE_ID->Properties()->SetKeyFieldNames(u"Table_ID");
    dleTABLE_ID->Properties()->SetListFieldNames(u"Table_Caption");
    dleTABLE_ID->Properties()->SetListSource(tables);
  }
  dleTABLE_ID->Properties()->SetClearKey(ShortCut(VK_DELETE, {}));
  edtFILE_NAME = MakeField<TcxTextEdit>(this, pnlFields, u"edtFILE_NAME", u"Имя файла", 2);
  bedTABLE_REPORT_BODY = MakeField<TcxButtonEdit>(this, pnlFields, u"bedTABLE_REPORT_BODY", u"Тело отчета", 3);
  // The designed ellipsis chooses a file; the second button designs the body.
  TcxEditButton* design = bedTABLE_REPORT_BODY->Properties()->Buttons()->Add();
  design->SetKind(bkText);
  design->SetCaption(u"Конструктор");
  design->SetWidth(84);
  design->SetHint(reports::kDesignBodyHint);
  bedTABLE_REPORT_BODY->SetShowHint(true);
  bdtLM_TEMPLATE_ID = MakeField<TcxButtonEdit>(this, pnlFields, u"bdtLM_TEMPLATE_ID", u"Отчет Lumar", 4);
  edtTABLE_REPORT->SetTabOrder(0);
}

void TfrmTableReport::BuildConditions() {
  pnlConditions = Make<TPanel>(this, this, u"pnlConditions");
  pnlConditions->SetAlign(alClient);
  pnlConditions->SetCaption(String());
  ConditionsView = app::MakeGrid<TcxGridDBBandedTableView>(
      this, pnlConditions, u"grdConditions", u"ConditionsView", dsTablesReportsConditions,
      {.Align = alClient, .Band = u"Условия", .KeyField = u"Table_Report_Condition_ID", .AutoWidth = true});
  grdConditions = ConditionsView->Control();

  TcxGridColumn* field = MakeColumn(ConditionsView, u"ConditionsViewTable_Field_ID", u"Table_Field_ID", u"Поле");
  MakeLookup(field, dsTmpFields, u"Table_Field_ID", u"Field_Caption;Field_Name");
  field->SetSortOrder(soAscending);
  MakeLookup(MakeColumn(ConditionsView, u"ConditionsViewComparison_Operator_ID", u"Comparison_Operator_ID", u"Оператор"),
             dsComparisonOperators, u"Comparison_Operator_ID", u"Comparison_Operator");
  MakeLookup(MakeColumn(ConditionsView, u"ConditionsViewValue_Data_Type_ID", u"Value_Data_Type_ID", u"Тип значения"),
             dsDataTypes, u"Data_Type_ID", u"Data_Type");
  TcxGridColumn* value = MakeColumn(ConditionsView, u"ConditionsViewValue", u"Value", u"Значение");
  value->SetPropertiesClass(&TcxTextEditProperties::StaticClass());
  if (auto* p = dynamic_cast<TcxTextEditProperties*>(value->Properties())) p->SetMaxLength(255);

  pnlConditionsTools = app::MakeToolPanel(this, pnlConditions, u"pnlConditionsTools", 2, 54, 6);
  btnAddCondition = MakeToolButton(this, pnlConditionsTools, u"btnAddCondition", u"+", u"Добавить условие", 2);
  btnAddCondition->OnClick = TNotifyEvent(this, &TfrmTableReport::btnAddConditionClick);
  btnDelCondition = MakeToolButton(this, pnlConditionsTools, u"btnDelCondition", u"−", u"Удалить условие", 28);
  btnDelCondition->OnClick = TNotifyEvent(this, &TfrmTableReport::btnDelConditionClick);
  pnlConditionsTools->BringToFront();
}

TMinder* TfrmTableReport::Minder() const { return dynamic_cast<TMinder*>(FindComponent(u"Minder")); }

double TfrmTableReport::ChosenTable() const {
  if (dleTABLE_ID->IsEditValueNull()) return 0;
  double id = 0;
  return TryStrToFloat(dleTABLE_ID->EditValue().AsString(), id) ? id : 0;
}

// ---- opening ----

void TfrmTableReport::OpenForRecord(double recordId) {
  if (WindowsMan != nullptr && WindowsMan->FindForm(u"TfrmTableReport", String(), recordId) != nullptr) {
    WindowsMan->ShowExistingForm(u"TfrmTableReport", String(), false, recordId);
    Release();
    return;
  }
  RecordId = recordId;
  TMinder* minder = Minder();
  if (minder != nullptr) minder::HookForm(*minder);
  if (recordId > 0) LoadTableFields();

  const double conditionsTable = GetTableId(u"Tables_Reports_Conditions");
  if (TClientStoreDynoforms* store = TClientStoreDynoforms::Instance()) {
    TPacker packet(nullptr);
    packet.AutoUpdate = false;
    dynoforms::AddKeySearch(packet, conditionsTable, u"Table_Report_ID", recordId);
    store->GetTableData(packet, mdTablesReportsConditions);
  }
  if (minder != nullptr && minder->ChangesTracer() != nullptr)
    minder->ChangesTracer()->AddDataSet(mdTablesReportsConditions, u"Table_Report_Condition_ID", true, 0,
                                        conditionsTable);
  // Stored conditions name fields of the stored table: it stays as long as they do.
  dleTABLE_ID->Properties()->SetReadOnly(mdTablesReportsConditions->Active() && !mdTablesReportsConditions->IsEmpty());

  savedBodyClick_ = bedTABLE_REPORT_BODY->Properties()->OnButtonClick;
  bedTABLE_REPORT_BODY->Properties()->OnButtonClick =
      TcxEditButtonClickEvent(this, &TfrmTableReport::bedTABLE_REPORT_BODYPropertiesButtonClick);

  if (WindowsMan != nullptr) {
    if (WindowsMan->FindForm(ClassName(), Name(), RecordId) == nullptr)
      WindowsMan->AddNewForm(this, true, true, false, nullptr, RecordId, true);
    else
      WindowsMan->ActivateForm(this);
  }
  Show();
  Timer->SetEnabled(true);
  Focus(edtTABLE_REPORT);
}

// ---- conditions ----

void TfrmTableReport::TimerTimer(TObject*) {
  if (!btnSave->Visible()) return;
  const bool inside = MouseInside(grdConditions);
  if (inside != pnlConditionsTools->Visible()) pnlConditionsTools->SetVisible(inside);
}

void TfrmTableReport::btnAddConditionClick(TObject*) {
  if (dleTABLE_ID->IsEditValueNull() || dleTABLE_ID->EditValue().AsString().empty()) {
    HighlightLookupCombo(dleTABLE_ID, nullptr);
    return;
  }
  if (!mdTablesReportsConditions->Active()) return;
  if (mdTablesReportsConditions->IsEmpty()) LoadTableFields();
  mdTablesReportsConditions->Append();
  mdTablesReportsConditions->Post();
  Focus(grdConditions);
  dleTABLE_ID->Properties()->SetReadOnly(true);
}

void TfrmTableReport::btnDelConditionClick(TObject*) {
  if (!mdTablesReportsConditions->Active() || mdTablesReportsConditions->IsEmpty()) {
    Beep();
    return;
  }
  mdTablesReportsConditions->Delete();
  if (mdTablesReportsConditions->IsEmpty()) dleTABLE_ID->Properties()->SetReadOnly(false);
}

namespace {

// Whether a metadata column reads in place as the cursor's field would read it: a number (or a
// yes/no) or a text; an absent column reads as null either way.
bool ReadsInPlace(const TField* field, const TdxMemField* stored, bool text) {
  if (field == nullptr) return true;
  if (stored == nullptr) return false;
  if (stored->DataType == ftString) return text;
  return !text && (stored->DataType == ftBoolean || TdxMemRecordReader::IsNumber(stored));
}

// Whether a field of the list takes its values in place as the field itself would store them:
// the list's own fields, of the types it is made with, with no handlers that a post would call.
bool WritesInPlace(const TField* field, bool text) {
  return field != nullptr && field->FieldKind() == fkData && field->DataType() == (text ? ftString : ftFloat) &&
         !field->OnValidate && !field->OnChange;
}

bool StoredFlag(const std::uint8_t* record, const TdxMemField* stored) {
  return stored != nullptr && TdxMemRecordReader::Number(record, stored) != 0;
}

}  // namespace

void TfrmTableReport::LoadTableFields() {
  // The list starts empty; a list written in place is emptied by its writer.
  const auto empty = [this] {
    TmpFields->Close();
    TmpFields->Open();
  };
  const String id = dleTABLE_ID->IsEditValueNull() ? String() : dleTABLE_ID->EditValue().AsString();
  TdxMemData* metadata = dmMain != nullptr ? dmMain->mddirTABLES_FIELDS : nullptr;
  if (id.empty() || metadata == nullptr || !metadata->Active()) {
    empty();
    return;
  }
  TField* table = metadata->FindField(u"Table_ID");
  TField* fieldId = metadata->FindField(u"Table_Field_ID");
  TField* fieldName = metadata->FindField(u"Field_Name");
  TField* fieldCaption = metadata->FindField(u"Field_Caption");
  TField* isVirtual = metadata->FindField(u"Virtual_Bool");
  TField* isKey = metadata->FindField(u"Primary_Key_Bool");
  TField* toId = TmpFields->FieldByName(u"Table_Field_ID");
  TField* toName = TmpFields->FieldByName(u"Field_Name");
  TField* toCaption = TmpFields->FieldByName(u"Field_Caption");

  // The metadata's records are read in place and the list's written in place: the table's few
  // hundred rows among thousands would otherwise each be copied to the metadata's cursor, their
  // texts converted there and back again, and appended and posted one by one.
  const TdxMemRecordReader reader(*metadata);
  const TdxMemField* storedTable = reader.Find(table);
  const TdxMemField* storedId = reader.Find(fieldId);
  const TdxMemField* storedName = reader.Find(fieldName);
  const TdxMemField* storedCaption = reader.Find(fieldCaption);
  const TdxMemField* storedVirtual = reader.Find(isVirtual);
  const TdxMemField* storedKey = reader.Find(isKey);
  double wanted = 0;
  const bool inPlace = metadata->State() == dsBrowse && table != nullptr && fieldId != nullptr &&
                       ReadsInPlace(table, storedTable, false) && ReadsInPlace(fieldId, storedId, false) &&
                       ReadsInPlace(fieldName, storedName, true) && ReadsInPlace(fieldCaption, storedCaption, true) &&
                       ReadsInPlace(isVirtual, storedVirtual, false) && ReadsInPlace(isKey, storedKey, false) &&
                       WritesInPlace(toId, false) && WritesInPlace(toName, true) && WritesInPlace(toCaption, true) &&
                       TryStrToFloat(id, wanted);
  if (inPlace) {
    const auto ofTable = [&](const std::uint8_t* record) {
      return !TdxMemRecordReader::IsNull(record, storedTable) &&
             TdxMemRecordReader::Number(record, storedTable) == wanted;
    };
    TdxMemRecordWriter list(*TmpFields);
    const TdxMemField* listId = list.Find(toId);
    const TdxMemField* listName = list.Find(toName);
    const TdxMemField* listCaption = list.Find(toCaption);
    int row = 0;
    while (row < reader.Count() && !ofTable(reader.Record(row))) ++row;
    // The rows of one table stand together in the metadata.
    for (; row < reader.Count() && ofTable(reader.Record(row)); ++row) {
      const std::uint8_t* record = reader.Record(row);
      if (StoredFlag(record, storedVirtual) || StoredFlag(record, storedKey)) continue;
      std::uint8_t* listed = list.Append();
      TdxMemRecordWriter::SetNumber(listed, listId, TdxMemRecordReader::Number(record, storedId));
      // The stored bytes go across as they are: both tables hold texts in the same code page.
      if (storedName != nullptr) TdxMemRecordWriter::SetBytes(listed, listName, TdxMemRecordReader::Bytes(record, storedName));
      if (storedCaption != nullptr)
        TdxMemRecordWriter::SetBytes(listed, listCaption, TdxMemRecordReader::Bytes(record, storedCaption));
    }
    return;
  }

  empty();
  // The condition grid's field lookup is told once, when the list is complete, not at every row.
  TmpFields->DisableControls();
  rtl::ScopeExit enable([this] { TmpFields->EnableControls(); });
  utils::CursorKeeper keep(metadata);
  if (!metadata->Locate(u"Table_ID", Variant(id), {})) return;
  const double tableId = utils::FieldNumber(table);
  for (; !metadata->Eof() && utils::FieldNumber(table) == tableId; metadata->Next()) {
    if (utils::FieldTrue(isVirtual) || utils::FieldTrue(isKey)) continue;
    TmpFields->Append();
    toId->SetAsFloat(utils::FieldNumber(fieldId));
    if (fieldName != nullptr) toName->SetAsString(fieldName->AsString());
    if (fieldCaption != nullptr) toCaption->SetAsString(fieldCaption->AsString());
    TmpFields->Post();
  }
}

// ---- designing the body ----

void TfrmTableReport::bedTABLE_REPORT_BODYPropertiesButtonClick(TObject* Sender, int AButtonIndex) {
  if (AButtonIndex != 1) {
    if (savedBodyClick_) savedBodyClick_(Sender, AButtonIndex);
    return;
  }
  DesignBody();
}

void TfrmTableReport::DesignBody() {
  const String text = bedTABLE_REPORT_BODY->Text();
  const String extension = ExtractFileExt(text);
  const String upper = UpperCase(extension);
  // Spreadsheet bodies are .xlsx or Excel 97-2003 content under either name.
  const bool workbook = upper == u".XLS" || upper == u".XLSX";
  if (upper != u".FR3" && !workbook) {
    ShowMessage(reports::kUnknownFileFormat);
    return;
  }
  const double tableId = ChosenTable();
  if (!(tableId > 0)) {
    ShowMessage(reports::kNoReportTable);
    return;
  }
  TMinder* minder = Minder();
  if (minder == nullptr) {
    ShowMessage(reports::kNoMinderOnForm);
    return;
  }
  const String file = LocalBody(text, extension);
  if (file.empty()) return;
  if (workbook)
    DesignWorkbookBody(file, tableId);
  else
    DesignPrintBody(*minder, file, tableId);
}

String TfrmTableReport::LocalBody(const String& text, const String& extension) {
  // Only a file this program wrote or the user chose in it is read or written in place; a name
  // from the record, path or not, is the stored body.
  if (!text.empty() && text[0] == u'/' && vcl::IsChosenFile(text)) return text;
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  packet.AddDouble(u"Table_ID", GetTableId(u"Tables_Reports"));
  packet.AddDouble(u"Key_Value", RecordId);
  packet.AddString(u"Blob_Field_Name", u"Table_Report_Body");
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr || !store->GetBlob(packet)) return String();
  RawByteString body = packet.Exists(u"BLOB") ? packet.GetAnsiString(u"BLOB") : RawByteString();
  // A report without a stored body starts from the empty one of its kind.
  if (body.empty()) {
    const String upper = UpperCase(extension);
    body = upper == u".XLSX" ? RawByteString(xlsx::DefaultWorkbook())
                             : RawByteString(reports::EmbeddedResource(upper == u".FR3" ? "FRTEMPLATE" : "XLTEMPLATE"));
  }
  const String file = reports::WriteTableReportBody(body, extension);
  if (file.empty()) return String();
  // The file is the body from now on: the record's save uploads it.
  vcl::RegisterChosenFile(file);
  bedTABLE_REPORT_BODY->SetText(file);
  return file;
}
