#include "Platform/Report/FlexCelReport.h"

#include "Platform/Report/FlexCelTemplateEditor.h"
#include "Platform/Report/XlsConversionWindow.h"
#include "Platform/Report/XlsxFill.h"
#include "Platform/Report/XlsxWorkbook.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Vcl/Publish.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

void PublishAdapter(vcl::TPropertyList& list) {
  vcl::TPublisher<TXLSAdapter>(list)
      .Value(u"AllowOverwritingFiles", &TXLSAdapter::AllowOverwritingFiles, &TXLSAdapter::SetAllowOverwritingFiles)
      .Value(u"OfficeProgram", &TXLSAdapter::OfficeProgram, &TXLSAdapter::SetOfficeProgram);
}

void PublishReport(vcl::TPropertyList& list) {
  vcl::TPublisher<TFlexCelReport>(list)
      .Value(u"Template", &TFlexCelReport::Template, &TFlexCelReport::SetTemplate)
      .Value(u"FileName", &TFlexCelReport::FileName, &TFlexCelReport::SetFileName)
      .Value(u"DateTimeFormat", &TFlexCelReport::DateTimeFormat, &TFlexCelReport::SetDateTimeFormat)
      .Value(u"DeleteEmptyRows", &TFlexCelReport::DeleteEmptyRows, &TFlexCelReport::SetDeleteEmptyRows);
}

std::filesystem::path PathOf(const String& name) { return std::filesystem::path(rtl::StringToUtf8(name)); }

bool AsksForOldFormat(const String& fileName) { return UpperCase(ExtractFileExt(fileName)) == u".XLS"; }

}  // namespace

VESK_DEFINE_CLASS(TXLSAdapter, TComponent, &vcl::Construct<TXLSAdapter>, &PublishAdapter)
VESK_DEFINE_CLASS(TFlexCelReport, TComponent, &vcl::Construct<TFlexCelReport>, &PublishReport)

TXLSAdapter::TXLSAdapter(TComponent* owner) : TComponent(owner) {}

xlsx::TWorkbook TXLSAdapter::Open(const String& fileName, bool* old) const {
  std::ifstream in(PathOf(fileName), std::ios::binary);
  const String& shown = templateName_.empty() ? fileName : templateName_;
  if (fileName.empty() || !in) throw EXlsxError(u"Не найден файл шаблона «" + shown + u"»");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (old != nullptr) *old = xlsx::WorkbookKindOf(bytes) == xlsx::TWorkbookKind::Xls;
  switch (xlsx::WorkbookKindOf(bytes)) {
    case xlsx::TWorkbookKind::Xlsx: break;
    case xlsx::TWorkbookKind::Xls:
      bytes = xlsx::ConvertWorkbookShown(bytes, xlsx::TWorkbookKind::Xlsx, shown, ConvertOptions());
      break;
    case xlsx::TWorkbookKind::Unknown:
      throw EXlsxError(u"Файл «" + shown + u"» не является книгой Excel (.xls или .xlsx)");
  }
  return xlsx::TWorkbook::Read(bytes, shown);
}

xlsx::TConvertOptions TXLSAdapter::ConvertOptions() const {
  xlsx::TConvertOptions options;
  options.Program = officeProgram_;
  options.TimeoutMs = conversionTimeoutMs_;
  return options;
}

void TXLSAdapter::Save(xlsx::TWorkbook& book, const String& fileName, bool templateOld) const {
  if (fileName.empty()) throw EXlsxError(u"Не указан файл отчета");
  std::error_code ec;
  if (!allowOverwritingFiles_ && std::filesystem::exists(PathOf(fileName), ec))
    throw EXlsxError(u"Файл «" + fileName + u"» уже существует");
  const bool oldOutput =
      AsksForOldFormat(fileName) && (xlsOutput_ == xoOld || (xlsOutput_ == xoLikeTemplate && templateOld));
  if (!oldOutput) {
    book.SaveToFile(rtl::StringToUtf8(fileName));
    return;
  }
  const std::string old =
      xlsx::ConvertWorkbookShown(book.SaveToBytes(), xlsx::TWorkbookKind::Xls, fileName, ConvertOptions());
  WriteFileAtomically(fileName, old, u"Не удалось записать отчет в файл «" + fileName + u"»");
}

TFlexCelReport::TFlexCelReport(TComponent* owner) : TComponent(owner) {}

TFlexCelReport::~TFlexCelReport() {
  SetDataModule(nullptr);
  SetAdapter(nullptr);
}

void TFlexCelReport::SetDataModule(TComponent* value) {
  if (dataModule_ == value) return;
  if (dataModule_ != nullptr) RemoveFreeNotification(dataModule_);
  dataModule_ = value;
  if (value != nullptr) FreeNotification(value);
}

void TFlexCelReport::SetAdapter(TXLSAdapter* value) {
  if (adapter_ == value) return;
  if (adapter_ != nullptr) RemoveFreeNotification(adapter_);
  adapter_ = value;
  if (value != nullptr) FreeNotification(value);
}

void TFlexCelReport::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == dataModule_) dataModule_ = nullptr;
  if (component == adapter_) adapter_ = nullptr;
}

void TFlexCelReport::Run() {
  if (adapter_ == nullptr) throw EXlsxError(u"У отчета Excel не задан адаптер файлов");
  if (dataModule_ == nullptr) throw EXlsxError(u"У отчета Excel не задан модуль данных");
  bool old = false;
  xlsx::TWorkbook book = adapter_->Open(template_, &old);
  xlsx::TFillOptions options;
  options.DateTimeFormat = dateTimeFormat_;
  options.DeleteEmptyRows = deleteEmptyRows_;
  xlsx::FillWorkbook(book, dataModule_, options);
  adapter_->Save(book, fileName_, old);
}

void TFlexCelReport::Design() {
  std::unique_ptr<TFlexCelTemplateEditor> editor(new TFlexCelTemplateEditor(nullptr, *this));
  editor->ShowModal();
}
