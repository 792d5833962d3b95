#include "Platform/Report/frxClass.h"

#include "Platform/Db/DataSet.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"

#include <fstream>
#include <sstream>

VESK_DEFINE_CLASS(TfrxDBDataset, TComponent, vcl::Construct<TfrxDBDataset>, nullptr)
VESK_DEFINE_CLASS(TfrxReport, TComponent, vcl::Construct<TfrxReport>, nullptr)

TfrxDBDataset::TfrxDBDataset(TComponent* owner) : TComponent(owner) {}

TfrxDBDataset::~TfrxDBDataset() { SetDataSet(nullptr); }

void TfrxDBDataset::SetDataSet(TDataSet* dataSet) {
  if (dataSet_ == dataSet) return;
  if (dataSet_ != nullptr) RemoveFreeNotification(dataSet_);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) FreeNotification(dataSet_);
}

void TfrxDBDataset::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == dataSet_) dataSet_ = nullptr;
}

TfrxReport::TfrxReport(TComponent* owner) : TComponent(owner), template_(frx::DefaultTemplate()) {}

TfrxReport::~TfrxReport() = default;

bool TfrxReport::LoadFromFile(const String& fileName, bool raiseIfMissing) {
  if (!FileExists(fileName)) {
    if (raiseIfMissing) throw EfrxError(u"Файл шаблона \"" + fileName + u"\" не найден.");
    template_ = frx::TReportTemplate();
    model_.reset();
    notices_.clear();
    fileName_ = fileName;
    return false;
  }
  std::ifstream in(rtl::StringToUtf8(fileName), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) throw EfrxError(u"Не удалось прочитать файл шаблона \"" + fileName + u"\".");
  LoadFromString(bytes.str());
  fileName_ = fileName;
  return true;
}

void TfrxReport::LoadFromString(std::string_view utf8Xml) {
  if (!frx::fr3::IsReportDocument(utf8Xml)) {
    template_ = frx::ReadTemplate(utf8Xml);
    model_.reset();
    notices_.clear();
    return;
  }
  std::unique_ptr<frx::fr3::TfrxReport> model = frx::fr3::ReadReport(utf8Xml);
  std::vector<String> notices = model->Notices;
  frx::TReportTemplate printed = frx::fr3::ToPrintTemplate(*model, notices);
  template_ = std::move(printed);
  model_ = std::move(model);
  notices_ = std::move(notices);
}

void TfrxReport::SaveToFile(const String& fileName) const {
  // Always .fr3, which the Windows clients open too; a template of our earlier form is saved in it.
  WriteFileAtomically(fileName, frx::fr3::WriteReport(model_ ? *model_ : *frx::fr3::FromPrintTemplate(template_)),
                      u"Не удалось записать файл шаблона \"" + fileName + u"\".");
}

bool TfrxReport::AddFunction(const String& declaration, const String& category, const String& description) {
  frx::TFunctionDecl decl;
  try {
    decl = frx::ParseDeclaration(declaration);
  } catch (const EfrxError&) {
    return false;
  }
  decl.Category = category;
  decl.Description = description;
  for (frx::TFunctionDecl& existing : functions_)
    if (existing.UpperName == decl.UpperName) {
      existing = decl;
      return true;
    }
  functions_.push_back(std::move(decl));
  return true;
}

TfrxDBDataset* TfrxReport::FindDataSet(const String& name) const {
  for (const TComponent* holder : {static_cast<const TComponent*>(this), static_cast<const TComponent*>(Owner())}) {
    if (holder == nullptr) continue;
    for (int i = 0; i < holder->ComponentCount(); ++i)
      if (auto* wrapper = dynamic_cast<TfrxDBDataset*>(holder->Components(i)); wrapper != nullptr && SameText(wrapper->UserName(), name))
        return wrapper;
  }
  return nullptr;
}

bool TfrxReport::Print() {
  frx::IReportPrinter* printer = frx::ReportPrinter();
  if (printer == nullptr) {
    Application->MessageBox(frx::kPrinterUnavailable, Application->Title(), MB_OK | MB_ICONINFORMATION);
    return false;
  }
  return printer->Print(previewPages_.Document(), ExtractFileName(fileName_));
}

void TfrxReport::ShowPreparedReport() {
  TfrxPreviewForm preview(nullptr, *this);
  preview.ShowModal();
}

void TfrxReport::DesignReport(bool modal, bool) {
  if (frx::IReportDesigner* designer = frx::ReportDesigner()) return designer->Design(*this, modal);
  Application->MessageBox(frx::kDesignerUnavailable, Application->Title(), MB_OK | MB_ICONINFORMATION);
}

bool TfrxReport::Export(TfrxCustomExportFilter* filter) {
  if (filter == nullptr) return false;
  return filter->Export(previewPages_.Document());
}

namespace frx {

namespace {
IReportDesigner* designer = nullptr;
IReportPrinter* printer = nullptr;
}  // namespace

IReportDesigner* ReportDesigner() { return designer; }
void SetReportDesigner(IReportDesigner* value) { designer = value; }
IReportPrinter* ReportPrinter() { return printer; }
void SetReportPrinter(IReportPrinter* value) { printer = value; }

}  // namespace frx
