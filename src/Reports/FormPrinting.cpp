#include "Reports/MinderReports.h"
#include "Minder/Minder.h"
#include "Reports/ReportSelection.h"

#include "App/GridUtils.h"
#include "App/TableForm.h"
#include "DynoForms/ClientStoreDynoforms.h"
#include "DynoForms/KeySearch.h"
#include "Forms/Sowerreaper.h"
#include "Platform/Db/Fields.h"
#include "Platform/Report/FlexCelReport.h"
#include "Platform/Report/XlsConvert.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/DataModule.h"
#include "Platform/Vcl/Dialogs.h"
#include "Utils/Data/DataSetPacket.h"
#include "Utils/Data/FieldValues.h"
#include "Utils/Data/MemDataFast.h"
#include "Utils/Metadata/LangResources.h"
#include "Utils/Metadata/MainDataModule.h"
#include "Utils/Metadata/MetadataCache.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace reports {

namespace {

// Spreadsheet templates are .xlsx or Excel 97-2003 content under either name.
bool IsWorkbookExtension(const String& upper) { return upper == u".XLS" || upper == u".XLSX"; }

String Setting(const char16_t* name) {
  return SystemSettings != nullptr ? Trim(SystemSettings->Read(name, false)) : String();
}

// The kind of the template by its first bytes; a file that cannot be read passes as .xlsx, so that
// the report's own reading names what is wrong with it.
xlsx::TWorkbookKind TemplateKind(const String& file) {
  std::ifstream in(std::filesystem::path(rtl::StringToUtf8(file)), std::ios::binary);
  char bytes[8] = {};
  in.read(bytes, sizeof bytes);
  const std::string head(bytes, static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return head.empty() ? xlsx::TWorkbookKind::Xlsx : xlsx::WorkbookKindOf(head);
}

}  // namespace

String FreeComponentName(TComponent* holder, const String& name) {
  if (holder->FindComponent(name) == nullptr) return name;
  for (int i = 1;; ++i)
    if (holder->FindComponent(name + IntToStr(i)) == nullptr) return name + IntToStr(i);
}

namespace {

// Amounts show in a workbook as in the program's grids, with their thousands apart.
void FormatAmounts(TDataSet* data, double tableId) {
  for (TField* f : *data->Fields())
    if (auto* number = dynamic_cast<TNumericField*>(f))
      if (const String format = app::AmountDisplayFormat(*f, tableId); !format.empty()) number->SetDisplayFormat(format);
}

}  // namespace

void BuildWorkbookDataSets(TMinder& m, TComponent* holder) {
  const String key = GetPrimaryKeyField(m.TableID());
  auto* form = new TdxMemDataFast(holder);
  form->SetName(u"FORM");
  TPacker packet(nullptr);
  packet.AutoUpdate = false;
  dynoforms::AddKeySearch(packet, m.TableID(), key, 0);
  TClientStoreDynoforms* store = TClientStoreDynoforms::Instance();
  if (store == nullptr || !store->GetTableData(packet, form)) return;
  TPacker values(nullptr);
  values.AutoUpdate = false;
  m.SowerReaper()->Reap(m.Owner(), &values, String(), false, nullptr, m.TableID());
  values.AddDouble(key, 0);
  GetRecordFromPacket(form, key, &values, String());
  FormatAmounts(form, m.TableID());

  TDataSet* refs = dmMain != nullptr ? dmMain->mddirTABLES_REFERENCES : m.TablesReferences();
  if (refs == nullptr || !refs->Active() || m.Owner() == nullptr) return;
  utils::CursorKeeper keep(refs);
  for (refs->First(); !refs->Eof(); refs->Next()) {
    if (utils::FieldNumber(refs->FindField(u"Master_Table_ID")) != m.TableID() ||
        utils::FieldNumber(refs->FindField(u"Reference_Type_ID")) != 1 ||
        !utils::FieldTrue(refs->FindField(u"Show_In_Parent_Form_Bool")))
      continue;
    const double reference = utils::FieldNumber(refs->FindField(u"Table_Reference_ID"));
    auto* grid = dynamic_cast<TDataSet*>(m.Owner()->FindComponent(u"DynamicMD" + FloatToStr(reference)));
    if (grid == nullptr) continue;
    TTableInfo* info = GetTableInfo(utils::FieldNumber(refs->FindField(u"Foreign_Table_ID")));
    auto* copy = new TdxMemDataFast(holder);
    copy->SetName(FreeComponentName(holder, UpperCase(info != nullptr ? info->TableName : String(u"TABLE"))));
    copy->LoadFromDataSet(grid);
    FormatAmounts(copy, info != nullptr ? info->TableId : 0);
  }
}

namespace {

void RunWorkbook(TMinder& m, const String& templateFile, const String& templateName) {
  // Messages and the conversion window name the template, not a working copy of it.
  const String shown = templateName.empty() ? ExtractFileName(templateFile) : templateName;
  if (m.SowerReaper() == nullptr) {
    Application->MessageBox(kExcelOnlyFromForm, Lang(u"attention"), MB_OK | MB_ICONINFORMATION);
    return;
  }
  const String office = Setting(kOfficeProgramSetting);
  const xlsx::TWorkbookKind kind = TemplateKind(templateFile);
  // Refused before the output is asked for: nothing could be written to it.
  if (kind == xlsx::TWorkbookKind::Unknown)
    throw EXlsxError(u"Файл «" + (templateName.empty() ? templateFile : templateName) +
                     u"» не является книгой Excel (.xls или .xlsx)");
  if (kind == xlsx::TWorkbookKind::Xls && xlsx::FindOfficeProgram(office).empty())
    throw EXlsxError(xlsx::OfficeMissingMessage(templateName.empty() ? templateFile : templateName));
  const String wanted = LowerCase(Setting(kWorkbookOutputSetting));
  const TXLSAdapter::TXlsOutput written =
      wanted == u"xls" ? TXLSAdapter::xoOld : wanted == u"xlsx" ? TXLSAdapter::xoNew : TXLSAdapter::xoLikeTemplate;
  const bool old = written == TXLSAdapter::xoOld ||
                   (written == TXLSAdapter::xoLikeTemplate && kind == xlsx::TWorkbookKind::Xls);
  TSaveDialog save(nullptr);
  save.SetDefaultExt(old ? u"*.xls" : u"*.xlsx");
  save.SetFilter(old ? u"Отчет|*.xls;*.xlsx" : u"Отчет|*.xlsx;*.xls");
  save.SetTitle(kChooseOutput);
  if (!save.Execute()) return;
  const String output = save.FileName();
  if (CannotReplace(output)) {
    Application->MessageBox(GetLangTextFmt(u"file_is_busy_cant_upload", 0, {output}), Lang(u"attention"),
                            MB_OK | MB_ICONINFORMATION);
    return;
  }
  std::unique_ptr<TForm> holder(new TForm(nullptr));
  holder->SetName(kHolderFormName);
  TXLSAdapter adapter(nullptr);
  adapter.SetOfficeProgram(office);
  adapter.SetXlsOutput(written);
  adapter.SetTemplateName(shown);
  TFlexCelReport report(nullptr);
  report.SetAdapter(&adapter);
  report.SetDataModule(holder.get());
  BuildWorkbookDataSets(m, holder.get());
  report.SetTemplate(templateFile);
  report.SetFileName(output);
  report.SetDeleteEmptyRows(false);
  report.SetDateTimeFormat(u"dd.mm.yyyy hh:mm");
  report.Run();
  ShellOpen(output);
}

// False when the template printed nothing for want of data: the caller tells the user.
bool RunOneReport(TComponent* module, const String& templateFile, int mode, const String& templateName) {
  auto* report = new TfrxReport(module);
  // An inherited template's parent is the server's template of that file name, else a file beside it.
  report->ParentTemplates = &StoredTemplateBody;
  report->LoadFromFile(templateFile, false);
  report->SetTemplateName(templateName);
  RegisterReportFunctions(*report);
  report->OnUserFunction = TfrxUserFunctionEvent(&ReportUserFunction);
  if (mode != 0 && mode != 1) {
    if (mode == 2) report->DesignReport(true, false);
    return true;
  }
  const bool printed = report->PrepareReport(true);
  if (report->PreparedEmpty()) return false;
  if (!printed) return true;
  if (mode == 0)
    report->Print();
  else
    report->ShowPreparedReport();
  return true;
}

void TellEmpty(int empty, int runs) {
  if (empty == 0) return;
  // Of several records, those without data are counted; the others' reports have been shown.
  const String text = runs == 1 ? String(kEmptyFormReport)
                                : u"Отчет пуст для записей: " + IntToStr(empty) + u" из " + IntToStr(runs) +
                                      u". В них нет данных, а шаблон не печатает отчет без данных.";
  Application->MessageBox(text, Lang(u"attention"), MB_OK | MB_ICONINFORMATION);
}

void RunPrintTemplate(TMinder& m, const String& templateFile, int mode, TComponent* window, const String& templateName) {
  if (window == nullptr) {
    TDataModule module(nullptr);
    module.SetName(kReportEnvironment);
    BuildFormReportDataSets(m, &module);
    TellEmpty(RunOneReport(&module, templateFile, mode, templateName) ? 0 : 1, 1);
    return;
  }
  THookData* hook = FindHookData(window);
  if (hook == nullptr) {
    Beep();
    return;
  }
  const TSelectedKeys selected = SelectedKeys(window, hook->TableId, hook->SubTableID != 0 ? hook->SubTableID : hook->TableId);
  int empty = 0;
  for (const String& key : selected.Keys) {
    TDataModule module(nullptr);
    module.SetName(kReportEnvironment);
    LoadTableReportDataSets(m, &module, hook->TableId, StrToFloat(key));
    if (!RunOneReport(&module, templateFile, mode, templateName)) ++empty;
  }
  TellEmpty(empty, static_cast<int>(selected.Keys.size()));
}

}  // namespace

void PrintFromTemplate(TMinder& m, const String& fileName, int mode, TComponent* window, const String& templateName) {
  if (m.SowerReaper() == nullptr && window == nullptr) return;
  String templateFile = fileName;
  if (templateFile.empty()) {
    TOpenDialog open(nullptr);
    if (window == nullptr) {
      open.SetDefaultExt(u"*.xls;*.fr3");
      open.SetFilter(
          u"Шаблоны отчетов(XLS,XLSX,FR3)|*.xls;*.xlsx;*.fr3|Шаблон отчета в Excel(XLS,XLSX)|*.xls;*.xlsx|"
          u"Шаблон отчета на принтер(FR3)|*.fr3");
    } else {
      open.SetDefaultExt(u"*.fr3");
      open.SetFilter(u"Шаблон отчета на принтер(FR3)|*.fr3");
    }
    open.SetTitle(kChooseTemplate);
    if (!open.Execute()) return;
    templateFile = open.FileName();
  }
  const String extension = UpperCase(ExtractFileExt(templateFile));
  if (IsWorkbookExtension(extension))
    RunWorkbook(m, templateFile, templateName);
  else if (extension == u".FR3")
    RunPrintTemplate(m, templateFile, mode, window, templateName);
}

void DesignFormReport(TMinder& m) {
  TDataModule module(nullptr);
  module.SetName(kReportEnvironment);
  BuildFormReportDataSets(m, &module);
  auto* report = new TfrxReport(&module);
  RegisterReportFunctions(*report);
  report->OnUserFunction = TfrxUserFunctionEvent(&ReportUserFunction);
  report->DesignReport(true, false);
}

}  // namespace reports
