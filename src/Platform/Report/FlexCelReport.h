#pragma once
// The spreadsheet report: a template workbook filled from the data sets that its data module owns,
// written to the output file. The adapter reads and writes the workbook files: .xlsx content
// whatever the name ends in, and Excel 97-2003 workbooks through LibreOffice (XlsConvert.h).

#include "Platform/Report/XlsConvert.h"
#include "Platform/Vcl/Component.h"

namespace xlsx {
class TWorkbook;
}

class TXLSAdapter : public TComponent {
  VESK_CLASS(TXLSAdapter)

 public:
  explicit TXLSAdapter(TComponent* owner = nullptr);

  // Off: a run refuses an output file that already exists.
  bool AllowOverwritingFiles() const { return allowOverwritingFiles_; }
  void SetAllowOverwritingFiles(bool value) { allowOverwritingFiles_ = value; }

  // The soffice program that converts Excel 97-2003 workbooks; empty looks for it.
  const String& OfficeProgram() const { return officeProgram_; }
  void SetOfficeProgram(const String& value) { officeProgram_ = value; }
  // How long one conversion may take.
  std::uint32_t ConversionTimeoutMs() const { return conversionTimeoutMs_; }
  void SetConversionTimeoutMs(std::uint32_t value) { conversionTimeoutMs_ = value; }

  // What an output whose name ends in ".xls" holds: an Excel 97-2003 workbook when the template was
  // one (xoLikeTemplate) or always (xoOld), or .xlsx content whatever the template (xoNew). Other
  // names always get .xlsx content.
  enum TXlsOutput { xoLikeTemplate, xoOld, xoNew };
  TXlsOutput XlsOutput() const { return xlsOutput_; }
  void SetXlsOutput(TXlsOutput value) { xlsOutput_ = value; }
  // What the user knows the template by, when the file read is a working copy: the conversion
  // window and the messages of Open name it instead of the file.
  const String& TemplateName() const { return templateName_; }
  void SetTemplateName(const String& value) { templateName_ = value; }

  // Raises EXlsxError (in Russian, naming the file) for a missing, broken or unconvertible workbook,
  // or a file that is no workbook; EAbort when the user cancels a conversion. old tells whether the
  // file was an Excel 97-2003 workbook.
  xlsx::TWorkbook Open(const String& fileName, bool* old = nullptr) const;
  // Written beside the name and renamed into place.
  void Save(xlsx::TWorkbook& book, const String& fileName, bool templateOld = false) const;

 private:
  xlsx::TConvertOptions ConvertOptions() const;

  bool allowOverwritingFiles_ = true;
  String officeProgram_;
  std::uint32_t conversionTimeoutMs_ = 180000;
  TXlsOutput xlsOutput_ = xoLikeTemplate;
  String templateName_;
};

class TFlexCelReport : public TComponent {
  VESK_CLASS(TFlexCelReport)

 public:
  explicit TFlexCelReport(TComponent* owner = nullptr);
  ~TFlexCelReport() override;

  const String& Template() const { return template_; }
  void SetTemplate(const String& value) { template_ = value; }
  const String& FileName() const { return fileName_; }
  void SetFileName(const String& value) { fileName_ = value; }
  // The component whose data sets the tags name.
  TComponent* DataModule() const { return dataModule_; }
  void SetDataModule(TComponent* value);
  TXLSAdapter* Adapter() const { return adapter_; }
  void SetAdapter(TXLSAdapter* value);
  // The date pattern (the platform's letters) of dates written into cells without a date format.
  const String& DateTimeFormat() const { return dateTimeFormat_; }
  void SetDateTimeFormat(const String& value) { dateTimeFormat_ = value; }
  // On: template rows whose cells are all empty are left out as well.
  bool DeleteEmptyRows() const { return deleteEmptyRows_; }
  void SetDeleteEmptyRows(bool value) { deleteEmptyRows_ = value; }

  // Fills the template and writes FileName. A failed run leaves no output file behind.
  void Run();
  // Shows the template window modally: the data module's tables, their fields and tags.
  void Design();

  void Notification(TComponent* component, TOperation operation) override;

 private:
  String template_;
  String fileName_;
  TComponent* dataModule_ = nullptr;
  TXLSAdapter* adapter_ = nullptr;
  String dateTimeFormat_ = u"dd.mm.yyyy hh:nn";
  bool deleteEmptyRows_ = false;
};
