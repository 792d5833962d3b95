/*
 * Offers, filters and prints the reports stored for a table, either for a record form or for the
 * chosen rows of a browse window. A press of the print button collects the records, fetches the
 * table's reports and their conditions, drops what does not apply, and then prints the single
 * match or shows a popup. Printing goes one of two ways: a report with a template id runs through
 * the template runner, and any other has its stored body written to a temporary file and printed
 * from there. Throughout, a null window means the form's own record, and a window means the rows
 * chosen in it.
 */
#include "Reports/MinderReports.h"
#include "Minder/Minder.h"
#include "Reports/ReportSelection.h"

#include "App/TableForm.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Forms/ChangesTracer.h"
#include "Forms/Sowerreaper.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/ScopeGuard.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Menus.h"
#include "Reports/GetReportParameters.h"
#include "Reports/TemplatesList.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"
#include "Utils/Text/PrivateTemp.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace reports {

namespace {

// Guards the function held by Runner(). Both the setter and RunTableTemplateReport take it, and
// Runner() itself does not lock, so a new caller must.
std::mutex runnerMutex;
// The runner is created at the first call, so it can be set however early in the start of the
// program. It starts empty, which selects GenerateReport.
TTemplateReportRunner& Runner() {
  static TTemplateReportRunner runner;
  return runner;
}

// What the engines refuse (a template, a workbook) is shown, and nothing is printed.
template <class F>
void Guarded(F&& work) {
  // Only Exception and its descendants are caught here; anything else thrown passes through to the
  // caller.
  try {
    work();
  } catch (const Exception& e) {
    Application->ShowException(e);
  }
}

// NotEqual is for pairs that have no order, where just one side has a value. Less and Greater
// speak of the record's value against the condition's.
enum class TRelation { Equal, Less, Greater, NotEqual };

bool NullOrEmpty(const Variant& v) { return v.IsNull() || v.IsEmpty(); }
// The type is masked first, so that flag bits beside it do not hide a text.
bool IsText(const Variant& v) {
  const TVarType t = v.VarType() & varTypeMask;
  return t == varString || t == varUString || t == varOleStr;
}
bool IsBoolean(const Variant& v) { return (v.VarType() & varTypeMask) == varBoolean; }

template <class T>
TRelation Order(const T& a, const T& b) {
  return a == b ? TRelation::Equal : a < b ? TRelation::Less : TRelation::Greater;
}

// Missing values are settled first, so the conversions below see only real ones. Two texts are
// compared as texts even when both look like numbers; everything else is tried as numbers.
TRelation Compare(const Variant& record, const Variant& condition) {
  const bool a = NullOrEmpty(record), b = NullOrEmpty(condition);
  if (a || b) return a && b ? TRelation::Equal : TRelation::NotEqual;
  if (IsText(record) && IsText(condition)) return Order(record.AsString(), condition.AsString());
  // A pair such as a number and the text "abc" cannot both be read as numbers; the failed
  // conversion ends in the comparison as text below.
  try {
    // A yes/no value against a number: any number but 0 is yes.
    if (IsBoolean(record) || IsBoolean(condition))
      return Order(record.AsDouble() != 0 ? 1 : 0, condition.AsDouble() != 0 ? 1 : 0);
    return Order(record.AsDouble(), condition.AsDouble());
  } catch (const Exception&) {
    return Order(record.AsString(), condition.AsString());
  }
}

// The table whose rows the window shows: with TableId 10 and SubTableID 25 it is 25, with
// SubTableID 0 it is 10. The fallback serves callers that may have no hook, as a record form.
double DisplayTable(const THookData* hook, double fallback) {
  if (hook == nullptr) return fallback;
  return hook->SubTableID != 0 ? hook->SubTableID : hook->TableId;
}

// A packet built without its text, for one search request.
struct TSearch {
  // AutoUpdate goes off before the first value is added, so that no addition is made with it still
  // on.
  explicit TSearch(double tableId) {
    Packet.AutoUpdate = false;
    Packet.AddDouble(dynoforms::kSearchInTableId, tableId);
  }
  TPacker Packet{nullptr};
};

// False stands both for a missing store and for a failed request. Callers that ignore the result
// must test that the data set is active before reading it.
bool Fetch(TPacker& packet, TdxCustomMemData* into) {
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  return store != nullptr && store->GetTableData(packet, into);
}

void Say(const String& text) { Application->MessageBox(text, Lang(u"attention"), MB_OK | MB_ICONINFORMATION); }

// The records the reports are for: the browse window's chosen rows, or the form's record as edited.
// False when there is nothing to print for (the caller has said why, or nothing is to be said).
bool CollectRecords(TMinder& m, TComponent* window, bool browse, TdxMemDataFast& records) {
  // The rows are copied into a data set of our own, because those not chosen are deleted from it
  // below and the window must keep its rows.
  if (browse) {
    THookData* hook = FindHookData(window);
    if (hook == nullptr) {
      Beep();
      return false;
    }
    const String keyField = GetPrimaryKeyField(hook->TableId);
    const TSelectedKeys selected = SelectedKeys(window, hook->TableId, DisplayTable(hook, hook->TableId));
    if (selected.Grid == nullptr) return false;
    if (selected.Data != nullptr && selected.Data->Active()) {
      utils::CursorKeeper keep(selected.Data);
      records.LoadFromDataSet(selected.Data);
    }
    if (records.Active()) {
      TField* key = records.FindField(keyField);
      // Delete already brings the next row under the cursor, so Next is called only for a row that
      // stays; calling it after both would skip rows. Of keys 3, 4, 5 with 4 chosen, only 4
      // remains.
      for (records.First(); !records.Eof();) {
        const String value = key != nullptr ? key->AsString() : String();
        if (std::find(selected.Keys.begin(), selected.Keys.end(), value) == selected.Keys.end())
          records.Delete();
        else
          records.Next();
      }
    }
    if (!records.Active() || records.IsEmpty()) {
      Say(kNoRecordsChosen);
      return false;
    }
    return true;
  }
  // The search by key 0 is there to give the data set the table's fields. The values come from the
  // form through the changes tracer, so edits not yet saved count in the conditions.
  const String keyField = GetPrimaryKeyField(m.TableID());
  TSearch search(m.TableID());
  dynoforms::AddKeyCondition(search.Packet, keyField, 0);
  if (!Fetch(search.Packet, &records)) return false;
  TPacker values(nullptr);
  values.AutoUpdate = false;
  if (m.ChangesTracer() == nullptr || !m.ChangesTracer()->PutChangesToPacket(&values, m.SowerReaper(), false, 1))
    return false;
  // The form's id is put in after the traced values, under the key field by which
  // GetRecordFromPacket is called.
  values.AddDouble(keyField, m.RecordID());
  return GetRecordFromPacket(&records, keyField, &values, String());
}

// Keeps the reports whose every condition holds for every record.
void FilterReports(TDataSet& reportList, TDataSet& conditions, TDataSet& records) {
  // Without loaded conditions there is nothing to test, and the whole list stays.
  if (!conditions.Active()) return;
  TField* reportId = reportList.FindField(u"Table_Report_ID");
  TField* conditionReport = conditions.FindField(u"Table_Report_ID");
  if (reportId == nullptr || conditionReport == nullptr) return;
  // A report is deleted at the first record that fails it, so later records are tested only
  // against the reports still left. With no records at all nothing is deleted.
  for (records.First(); !records.Eof(); records.Next()) {
    for (reportList.First(); !reportList.Eof();) {
      // Starting from true keeps a report that has no conditions. The conditions of all the
      // table's reports lie in one data set, so each pass picks out those with this report's id
      // and stops at the first that fails.
      bool holds = true;
      for (conditions.First(); holds && !conditions.Eof(); conditions.Next())
        if (conditionReport->AsFloat() == reportId->AsFloat()) holds = CheckTableReportCondition(&conditions, &records);
      if (holds)
        reportList.Next();
      else
        reportList.Delete();
    }
  }
}

// A report run through a template is offered only to a user whose role may run the template, as
// the template list shows only those.
void DropReportsNotRun(TDataSet& reportList) {
  TField* templateId = reportList.FindField(u"LM_Template_ID");
  if (templateId == nullptr || reportList.IsEmpty()) return;
  bool anyTemplate = false;
  // A look ahead, so that the user's templates are asked for only when some report in the list
  // uses one.
  for (reportList.First(); !reportList.Eof() && !anyTemplate; reportList.Next())
    anyTemplate = utils::FieldNumber(templateId) > 0;
  if (!anyTemplate) return;
  const std::optional<std::set<double>> run = TemplatesTheUserMayRun();
  if (!run) return;
  for (reportList.First(); !reportList.Eof();) {
    // Ids of 0 or less mean a report printed from its own body, which the template roles do not
    // concern. If the user may run 4 and 9, a report with template 12 goes, while those with 9 or
    // 0 stay.
    const double id = utils::FieldNumber(templateId);
    if (id > 0 && run->count(id) == 0)
      reportList.Delete();
    else
      reportList.Next();
  }
}

// Judges by the stored file name alone. A workbook with a template id stays, since its template is
// run and its body is not used. One whose name does not give it away is caught later in
// PrintTableReport, by its first bytes.
void DropWorkbooks(TDataSet& reportList) {
  TField* fileName = reportList.FindField(u"File_Name");
  TField* templateId = reportList.FindField(u"LM_Template_ID");
  if (fileName == nullptr || reportList.IsEmpty()) return;
  for (reportList.First(); !reportList.Eof();) {
    const String ext = UpperCase(ExtractFileExt(fileName->AsString()));
    const bool workbook = (ext == u".XLS" || ext == u".XLSX") && utils::FieldNumber(templateId) <= 0;
    if (workbook)
      reportList.Delete();
    else
      reportList.Next();
  }
}

// A popup of an earlier press goes with its items (they belong to the window, as user-button
// items must for the toolbar to find the window).
void FreeOldPopup(TComponent* window) {
  auto* old = dynamic_cast<TPopupMenu*>(window->FindComponent(kReportListPopup));
  if (old == nullptr) return;
  // The items are gathered before any is deleted, because a deleted menu item leaves its parent's
  // list and would shift the indexes under the loop.
  std::vector<TMenuItem*> items;
  for (int i = 0; i < old->Items()->Count(); ++i) items.push_back(old->Items()->Items(i));
  for (TMenuItem* item : items) delete item;
  delete old;
}

// Builds the menu and returns without printing; the work is done in the click handlers, when the
// caller's data sets may be gone. Whatever a handler needs must therefore be captured or carried
// by the item itself.
void ShowPopup(TMinder& m, TControl* button, TDataSet& reportList, const std::vector<const TUserButton*>& prints) {
  TComponent* window = button->Owner();
  // Must come before the new popup is built: the window owns the popup and its items, and two
  // components of one owner cannot bear the same name.
  FreeOldPopup(window);
  auto* popup = new TPopupMenu(window);
  popup->SetName(kReportListPopup);
  // The popup belongs to the window and can outlive the minder, so each handler asks the watch
  // before it touches the captured pointer.
  const TComponentWatch alive(&m);
  TMinder* self = &m;
  TField* id = reportList.FindField(u"Table_Report_ID");
  TField* caption = reportList.FindField(u"Table_Report");
  for (reportList.First(); !reportList.Eof(); reportList.Next()) {
    auto* item = new TMenuItem(window);
    // The name carries the report's id to TableReportMenuClick: report 42 becomes "mi42". Change
    // the prefix only together with the parsing there.
    item->SetName(u"mi" + FloatToStr(id->AsFloat()));
    item->SetCaption(caption != nullptr ? caption->AsString() : String());
    // The click has its own Guarded, since the one around ShowTableReports may have ended by the
    // time an item is chosen.
    item->OnClick = TNotifyEvent(
        [alive, self](TObject* sender) {
          if (alive.IsAlive()) Guarded([&] { TableReportMenuClick(*self, dynamic_cast<TMenuItem*>(sender)); });
        },
        item);
    popup->Items()->Add(item);
  }
  for (const TUserButton* b : prints) {
    auto* item = new TMenuItem(window);
    // These items stand in for the toolbar's user buttons: the click goes to the same
    // ToolButtonClick event, with the item as sender.
    item->SetName(u"btnUserButton" + b->Name);
    item->SetCaption(b->Caption);
    item->OnClick = TNotifyEvent(
        [alive, self](TObject* sender) {
          if (alive.IsAlive() && self->Events() && self->Events()->ToolButtonClick)
            self->Events()->ToolButtonClick(sender);
        },
        item);
    popup->Items()->Add(item);
  }
  // Under the pressed button, which a press focuses: the focus may still be on a control of the
  // window the last report left (a grid's bottom lies at the foot of the screen), or on none.
  const TPoint corner = button->ClientToScreen(TPoint{0, button->Height()});
  popup->Popup(corner.X, corner.Y);
}

}  // namespace

// An empty runner is allowed and brings back GenerateReport.
void SetTemplateReportRunner(TTemplateReportRunner runner) {
  std::lock_guard lock(runnerMutex);
  Runner() = std::move(runner);
}

// Gives 1 only for a setting that was found and reads SAVE in any letter case; a missing setting
// or any other value gives 2.
int TableReportArchiveMode(const String& settingValue, bool found) {
  return found && UpperCase(settingValue) == u"SAVE" ? 1 : 2;
}

// The name is the moment down to the millisecond: 09:05:07.031 ends it with 090507031. Minutes are
// written nn, as mm is the month.
String TableReportFileName(const String& folder, TDateTime at, const String& extension) {
  return IncludeTrailingPathDelimiter(folder) + FormatDateTime(u"yyyymmddhhnnsszzz", at) + extension;
}

// A known extension in the stored name decides, in any letter case. Otherwise the body's first
// four bytes do, and whatever they do not settle, an empty body included, is taken as .fr3. The
// result is always lower case, which PrintTableReport relies on when it compares with ".fr3".
String TableReportExtension(const String& fileName, const RawByteString& body) {
  const String ext = UpperCase(ExtractFileExt(fileName));
  if (ext == u".FR3") return u".fr3";
  if (ext == u".XLS") return u".xls";
  if (ext == u".XLSX") return u".xlsx";
  if (body.rfind("PK\x03\x04", 0) == 0) return u".xlsx";
  if (body.rfind("\xD0\xCF\x11\xE0", 0) == 0) return u".xls";
  return u".fr3";
}

// Turns a condition's stored text into a value of the field's type, so that Compare meets like
// with like. Types 1 and 2 stay text, 3 and 4 become dates, 5 and 6 numbers, 7 yes or no; an
// unknown type gives 0.
Variant ConditionValueToVariant(const String& value, int dataTypeId) {
  // Point and comma both become the local decimal separator, so "1.5" and "1,5" read as the same
  // number on any regional setting.
  const auto decimal = [&] {
    String text = value;
    for (char16_t& c : text)
      if (c == u'.' || c == u',') c = FormatSettings.DecimalSeparator;
    return text;
  };
  try {
    switch (dataTypeId) {
      case 1:
      case 2: return Variant(value);
      case 3:
      case 4: {
        // Ten characters with a point are read as dd.mm.yyyy: the day from position 0, the month
        // from 3, the year from 6. Other texts are taken as a serial day number.
        if (value.find(u'.') != String::npos && value.size() == 10)
          return Variant::FromDateTime(
              EncodeDate(StrToInt(value.substr(6, 4)), StrToInt(value.substr(3, 2)), StrToInt(value.substr(0, 2))));
        const double serial = StrToFloat(value);
        // The serial number is broken into a date and encoded again to find out whether it is a
        // valid one; if not, the value is 0. A valid one is returned whole, with its fraction, the
        // time of day.
        int y = 0, mo = 0, d = 0;
        DecodeDate(serial, y, mo, d);
        TDateTime check = 0;
        if (!TryEncodeDate(y, mo, d, check)) return Variant(0);
        return Variant::FromDateTime(serial);
      }
      case 5:
      case 6: return Variant(StrToFloat(decimal()));
      case 7: return Variant(StrToInt(decimal()) != 0);
      default: break;
    }
  } catch (const Exception&) {
    // A stored value that does not read as its field's type compares as 0, as a missing one does.
  }
  return Variant(0);
}

// Tests the current row of one data set against the current row of the other and moves neither
// cursor; FilterReports does the moving. A condition on a field the records do not have fails, and
// its report is not offered.
bool CheckTableReportCondition(TDataSet* conditions, TDataSet* records) {
  const double fieldId = utils::FieldNumber(conditions->FindField(u"Table_Field_ID"));
  const String name = GetFieldName(fieldId);
  TField* field = name.empty() ? nullptr : records->FindField(name);
  if (field == nullptr) return false;
  TField* valueField = conditions->FindField(u"Value");
  const Variant condition =
      ConditionValueToVariant(valueField != nullptr ? valueField->AsString() : String(), GetFieldDataType(fieldId));
  const Variant record = field->IsNull() ? Variant(Null) : field->Value();
  const TRelation r = Compare(record, condition);
  // The record stands on the left of the operator. With 10 in the record, "7" in the condition and
  // operator 3, the relation is Greater, which is not Less, so the condition holds. Operators 3, 4
  // and 6 are negations and so also hold for NotEqual, when just one side is missing. An unknown
  // operator fails.
  switch (static_cast<int>(utils::FieldNumber(conditions->FindField(u"Comparison_Operator_ID")))) {
    case 1: return r == TRelation::Greater;
    case 2: return r == TRelation::Less;
    case 3: return r != TRelation::Less;
    case 4: return r != TRelation::Greater;
    case 5: return r == TRelation::Equal;
    case 6: return r != TRelation::Equal;
    default: return false;
  }
}

void ShowTableReports(TMinder& m, TControl* button) {
  if (button == nullptr) return;
  TComponent* window = button->Owner();
  // A tag of 1 on the button marks a browse window; TableReportMenuClick reads the same mark.
  const bool browse = button->Tag() == 1;
  TdxMemDataFast reportList(nullptr), conditions(nullptr), records(nullptr);
  THookData* hook = FindHookData(window);
  if (browse && hook == nullptr) {
    Beep();
    return;
  }
  // Browse rows are collected before anything is asked about reports, so a press with nothing
  // chosen ends here. A form's record is collected further down, once the table is known to have
  // reports.
  if (browse && !CollectRecords(m, window, true, records)) return;
  TSearch search(GetTableId(u"Tables_Reports"));
  TPacker& packet = search.Packet;
  dynoforms::AddKeyCondition(packet, u"Table_ID", DisplayTable(hook, m.TableID()));
  Fetch(packet, &reportList);
  // The same packet, with the conditions table added, now fetches the conditions for the same
  // Table_ID. It must follow the first Fetch, which needs the packet without this value.
  packet.AddDouble(u"Sub_Table_ID", GetTableId(u"Tables_Reports_Conditions"));
  Fetch(packet, &conditions);
  if (!reportList.Active() || reportList.IsEmpty()) {
    Say(kNoTableReports);
    return;
  }
  if (!browse && !CollectRecords(m, window, false, records)) return;
  FilterReports(reportList, conditions, records);
  DropReportsNotRun(reportList);
  // A workbook is filled from a record form's values: a list does not offer what it cannot run.
  if (browse) DropWorkbooks(reportList);

  // Visible user buttons whose trigger name begins with PRINT_ are offered beside the reports.
  // They are not subject to the conditions.
  std::vector<const TUserButton*> prints;
  for (const TUserButton& b : m.UserButtons())
    if (b.Visible != 0 && UpperCase(b.TriggerName).rfind(u"PRINT_", 0) == 0) prints.push_back(&b);
  const int reports = reportList.RecordCount();
  if (reports == 0 && prints.empty()) {
    Say(kNoMatchingReports);
    return;
  }
  // A single report with no print buttons beside it is printed at once, without a menu of one
  // item.
  if (reports == 1 && prints.empty()) {
    reportList.First();
    PrintTableReport(m, browse ? window : nullptr, reportList.FieldByName(u"Table_Report_ID")->AsFloat());
    return;
  }
  ShowPopup(m, button, reportList, prints);
}

void TableReportMenuClick(TMinder& m, TMenuItem* item) {
  if (item == nullptr) return;
  double id = 0;
  // Copy counts from 1, so position 3 is the first character after "mi": "mi42" gives 42. A name
  // that leaves no number is ignored.
  if (!TryStrToFloat(Copy(item->Name(), 3, item->Name().size()), id)) return;
  TComponent* window = item->Owner();
  // The pressed button is not kept with the item, so the window's btnPrint is found again to tell
  // a browse window from a form.
  auto* print = window != nullptr ? window->FindComponent(u"btnPrint") : nullptr;
  PrintTableReport(m, print != nullptr && print->Tag() == 1 ? window : nullptr, id);
}

void PrintTableReport(TMinder& m, TComponent* window, double reportId) {
  // Set before the report is fetched, so the minder knows the current report on the template path
  // and the body path alike.
  m.SetCurrentTableReportID(reportId);
  const double reportsTable = GetTableId(u"Tables_Reports");
  TSearch search(reportsTable);
  dynoforms::AddKeyCondition(search.Packet, u"Table_Report_ID", reportId);
  TdxMemDataFast row(nullptr);
  if (!Fetch(search.Packet, &row) || !row.Active() || row.IsEmpty()) return;
  const double templateId = utils::FieldNumber(row.FindField(u"LM_Template_ID"));
  // A template takes precedence: the stored body is not even fetched when the report has one.
  if (templateId > 0) {
    RunTableTemplateReport(m, window, templateId);
    return;
  }
  // One packet serves both ways: it names the table, the key and the field, and after GetBlob the
  // body is read from it.
  TPacker blob(nullptr);
  blob.AutoUpdate = false;
  blob.AddDouble(u"Table_ID", reportsTable);
  blob.AddDouble(u"Key_Value", reportId);
  blob.AddString(u"Blob_Field_Name", u"Table_Report_Body");
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr || !store->GetBlob(blob)) return;
  const RawByteString body = blob.GetAnsiString(u"BLOB");
  TField* fileName = row.FindField(u"File_Name");
  const String extension = TableReportExtension(fileName != nullptr ? fileName->AsString() : String(), body);
  // A workbook is filled from a record form's values; a browse window has no form to give them.
  if (extension != u".fr3" && window != nullptr) {
    Say(kExcelOnlyFromForm);
    return;
  }
  const String file = WriteTableReportBody(body, extension);
  // An empty name means the file could not be replaced, and WriteTableReportBody has already told
  // the user.
  if (file.empty()) return;
  // The working copy is the user's alone and goes when the report has been shown.
  rtl::ScopeExit remove([&file] {
    if (FileExists(file)) DeleteFile(file);
  });
  // The working copy's name means nothing to the user: messages and windows name the report.
  TField* title = row.FindField(u"Table_Report");
  PrintFromTemplate(m, file, 1, window, title != nullptr ? title->AsString() : String());
}

// Finds a report's body by its file name. Nothing is returned when no row matches, the store is
// missing, the request fails or the body is empty, so a returned body always has content.
std::optional<std::string> StoredTemplateBody(const String& fileName) {
  const double reportsTable = GetTableId(u"Tables_Reports");
  TSearch search(reportsTable);
  dynoforms::AddTextCondition(search.Packet, u"File_Name", dynoforms::kSearchEqual, dynoforms::kSearchDataText,
                              fileName);
  TdxMemDataFast rows(nullptr);
  if (!Fetch(search.Packet, &rows) || !rows.Active() || rows.IsEmpty()) return std::nullopt;
  // Of several, the first stored.
  double first = 0;
  // The lowest id wins, whatever the order of the rows: of 9, 4 and 7 it is 4. A first of 0 means
  // none has been taken yet.
  for (rows.First(); !rows.Eof(); rows.Next()) {
    const double id = utils::FieldNumber(rows.FindField(u"Table_Report_ID"));
    if (first == 0 || id < first) first = id;
  }
  TPacker blob(nullptr);
  blob.AutoUpdate = false;
  blob.AddDouble(u"Table_ID", reportsTable);
  blob.AddDouble(u"Key_Value", first);
  blob.AddString(u"Blob_Field_Name", u"Table_Report_Body");
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr || !store->GetBlob(blob)) return std::nullopt;
  const RawByteString body = blob.GetAnsiString(u"BLOB");
  if (body.empty()) return std::nullopt;
  return body;
}

String WriteTableReportBody(const RawByteString& body, const String& extension) {
  const String folder = PrivateTempFolder();
  const String file = TableReportFileName(folder, Now(), extension);
  // Tested before writing, so that a busy file ends in a message and an empty result.
  if (CannotReplace(file)) {
    Application->MessageBox(GetLangTextFmt(u"file_is_busy", 0, {file}), Lang(u"limitation"), MB_OK | MB_ICONERROR);
    return String();
  }
  WriteFileAtomically(file, body, u"Не удалось записать файл \"" + file + u"\".", TFileFlush::Unflushed);
  // The user's alone, as every working copy (its folder is closed to others too).
  ::chmod(rtl::StringToUtf8(file).c_str(), 0600);
  return file;
}

// The keys are those of the rows chosen in the window, or the form's single record id. The table
// handed on goes with them: the one the window displays, or the minder's.
void RunTableTemplateReport(TMinder& m, TComponent* window, double templateId) {
  auto keys = std::make_unique<TStringList>();
  double tableId = m.TableID();
  if (window != nullptr) {
    THookData* hook = FindHookData(window);
    if (hook == nullptr) {
      Beep();
      return;
    }
    tableId = DisplayTable(hook, hook->TableId);
    const TSelectedKeys selected = SelectedKeys(window, tableId, tableId);
    if (selected.Grid == nullptr) return;
    for (const String& k : selected.Keys) keys->Add(k);
  } else {
    keys->Add(FloatToStr(m.RecordID()));
  }
  if (m.DataModule() == nullptr) return;
  bool found = false;
  String value;
  // Leaves found and value untouched when the setting is not there, which then gives archive mode
  // 2.
  const auto look = [&](TDataSet* settings) {
    if (settings == nullptr || !settings->Active()) return;
    if (!settings->Locate(u"SYSTEM_SETTING", String(u"SAVE_REPORT_TO_ARCHIVE"), {loCaseInsensitive})) return;
    found = true;
    value = settings->FieldByName(u"SYSTEM_SETTING_VALUE")->AsString();
  };
  // Settings already held by the data module are used as they are; the server is asked only when
  // the module has no such data set.
  if (auto* settings = dynamic_cast<TDataSet*>(m.DataModule()->FindComponent(u"mddirSYSTEM_SETTINGS"))) {
    look(settings);
  } else {
    TdxMemDataFast fetched(nullptr);
    TSearch search(GetTableId(u"SYSTEM_SETTINGS"));
    if (Fetch(search.Packet, &fetched)) look(&fetched);
  }
  const int archiveMode = TableReportArchiveMode(value, found);
  TTemplateReportRunner runner;
  {
    // The runner is copied under the lock and called after it is released, so a long report does
    // not hold the lock and a runner may itself set another.
    std::lock_guard lock(runnerMutex);
    runner = Runner();
  }
  const forms::TReportTarget target{.TemplateId = templateId, .TableId = tableId};
  // Ownership of the keys passes to whichever is called, so they must not be used after this
  // point.
  if (runner)
    runner(std::move(keys), archiveMode, target);
  else
    GenerateReport(std::move(keys), archiveMode, String(), String(), target);
}

// ---- the seam ----


void TMinderReports::ShowTableReports(TMinder& m, TControl* sender) {
  // The qualification is needed: inside this method the bare name would find the method itself and
  // not the function of the namespace.
  Guarded([&] { reports::ShowTableReports(m, sender); });
}
void TMinderReports::PrintFromTemplate(TMinder& m, const String& fileName, int mode, TComponent* window) {
  Guarded([&] { reports::PrintFromTemplate(m, fileName, mode, window); });
}
void TMinderReports::DesignReport(TMinder& m) {
  Guarded([&] { DesignFormReport(m); });
}

// One shared instance, created at the first call and living until the program ends.
TMinderReports& MinderReports() {
  static TMinderReports reports;
  return reports;
}

}  // namespace reports
