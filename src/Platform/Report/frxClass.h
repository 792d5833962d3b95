#pragma once
// The report component and the data-set wrapper that templates reach by name.

#include "Platform/Report/Fr3Engine.h"
#include "Platform/Report/Fr3Model.h"
#include "Platform/Report/PreparedPages.h"
#include "Platform/Report/ReportExpression.h"
#include "Platform/Report/ReportTemplate.h"
#include "Platform/Vcl/Component.h"

#include <memory>
#include <vector>

class TDataSet;
class TfrxReport;

// A data set as templates see it: the wrapper's name ("dsClients") in front of a field name.
class TfrxDBDataset : public TComponent {
  VESK_CLASS(TfrxDBDataset)

 public:
  explicit TfrxDBDataset(TComponent* owner);
  ~TfrxDBDataset() override;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  // The name templates use; the component's name when empty.
  const String& UserName() const { return userName_.empty() ? Name() : userName_; }
  void SetUserName(const String& value) { userName_ = value; }

  void Notification(TComponent* component, TOperation operation) override;

 private:
  TDataSet* dataSet_ = nullptr;
  String userName_;
};

// The report's answer to a declared function: the upper-case name and the converted arguments.
using TfrxUserFunctionEvent = Event<Variant(const String& MethodName, Variant& Params)>;

class TfrxCustomExportFilter;

class TfrxReport : public TComponent {
  VESK_CLASS(TfrxReport)

 public:
  explicit TfrxReport(TComponent* owner);
  ~TfrxReport() override;

  // Reads a template file. A missing file leaves an empty report and returns false, or raises
  // EfrxError when raiseIfMissing; a malformed file raises and leaves the report as it was.
  // An inherited template's parents come from ParentTemplates, else from beside the file.
  bool LoadFromFile(const String& fileName, bool raiseIfMissing = false);
  void LoadFromString(std::string_view utf8Xml);
  // Where the parents of inherited templates (ParentReport) are found, as the component's
  // OnLoadTemplate; unset: only a file's own folder has them.
  frx::fr3::TParentTemplates ParentTemplates;
  void SaveToFile(const String& fileName) const;
  const String& FileName() const { return fileName_; }
  void SetFileName(const String& value) { fileName_ = value; }
  // What the user knows the template by (its name on the server, the file they chose): script
  // errors, the preview and the designer name it. The file's name without its folder when not
  // set; the caller of a working copy sets it.
  String TemplateName() const;
  void SetTemplateName(const String& value) { templateName_ = value; }
  // The parent template an inherited one took its script from: script errors name it.
  const String& ScriptTemplateName() const { return scriptTemplateName_; }
  void SetScriptTemplateName(const String& value) { scriptTemplateName_ = value; }

  // A template of our earlier form as it was read (empty for a .fr3 one); what is printed and saved
  // is its conversion, taken again when it changes.
  frx::TReportTemplate& Template() { return template_; }
  // The report objects that are printed and saved (.fr3), whatever form they were read from.
  const frx::fr3::TfrxReport* Model() const;
  // What of the last template read is not printed, each named once for the user.
  const std::vector<String>& Notices() const { return notices_; }
  const frx::TReportTemplate& Template() const { return template_; }

  // Declares a function for expressions; false for a declaration that cannot be read.
  bool AddFunction(const String& declaration, const String& category = String(), const String& description = String());
  const std::vector<frx::TFunctionDecl>& Functions() const { return functions_; }
  TfrxUserFunctionEvent OnUserFunction;

  // The wrappers of the report's owner, and of the report itself, by their user names.
  TfrxDBDataset* FindDataSet(const String& name) const;

  // Runs the template over its data sets into the preview pages (kept on clearLastReport false).
  // Raises EfrxError naming the object for an unknown wrapper or field or a failing function.
  bool PrepareReport(bool clearLastReport = true);
  // The last preparation printed no page because there was nothing to print (the template prints
  // no report, or no page, without data); a dialog page the user cancelled is not this.
  bool PreparedEmpty() const { return preparedEmpty_; }
  frx::TfrxPreviewPages* PreviewPages() { return &previewPages_; }
  const frx::TfrxPreviewPages* PreviewPages() const { return &previewPages_; }

  // Through the installed printer, which asks the user first; false when none or cancelled.
  bool Print();
  // The modal preview of the prepared pages.
  void ShowPreparedReport();
  // Through the installed designer; without one the user is told it is not available.
  void DesignReport(bool modal = true, bool mdiChild = false);
  // Writes the prepared pages through the filter; false when it wrote nothing.
  bool Export(TfrxCustomExportFilter* filter);

  // The date printed by Date and Time; now when not set (tests pin it).
  void SetReportDate(double value) { reportDate_ = value; }
  // Where the template's script events run while the report is prepared (not owned; nullptr: none).
  void SetEngineEvents(frx::fr3::IEngineEvents* events) { events_ = events; }
  // Where PrepareReport hands the pages it can tell are final (not owned; nullptr: none). Those it
  // hands keep their place in the preview pages, but only the objects that print the page count.
  void SetPageSink(frx::IPageSink* sink) { sink_ = sink; }

 private:
  bool Prepare(bool clearLastReport);
  void Load(std::string_view utf8Xml, const frx::fr3::TParentTemplates& parents, const String& name);

  String fileName_;
  String templateName_;
  String scriptTemplateName_;
  frx::TReportTemplate template_;
  mutable std::unique_ptr<frx::fr3::TfrxReport> model_;
  // The model stands for template_, which callers may change: it is converted again when asked.
  bool fromTemplate_ = true;
  mutable std::string convertedFrom_;
  std::vector<String> notices_;
  std::vector<String> readNotices_;
  frx::fr3::IEngineEvents* events_ = nullptr;
  frx::IPageSink* sink_ = nullptr;
  std::vector<frx::TFunctionDecl> functions_;
  frx::TfrxPreviewPages previewPages_;
  double reportDate_ = 0;
  bool preparedEmpty_ = false;
};

namespace frx {

// Parents of inherited templates read from the folder given: a regular file of the name, held to
// the reader's size limit; nullopt when there is none.
fr3::TParentTemplates ParentsInFolder(const String& folder);

// The designer a later version brings; DesignReport uses it when installed.
class IReportDesigner {
 public:
  virtual ~IReportDesigner() = default;
  virtual void Design(TfrxReport& report, bool modal) = 0;
};
IReportDesigner* ReportDesigner();
void SetReportDesigner(IReportDesigner* designer);

inline constexpr const char16_t* kDesignerUnavailable = u"Конструктор отчетов в этой версии программы недоступен.";
inline constexpr const char16_t* kPrinterUnavailable = u"Печать в этой версии программы недоступна: принтер не подключен.";

// Paper output: the Qt backend installs one that asks with Qt's print dialog; tests install a
// recording one. Returns false when the user cancelled.
class IReportPrinter {
 public:
  virtual ~IReportPrinter() = default;
  virtual bool Print(const TPreparedDocument& document, const String& title) = 0;
};
IReportPrinter* ReportPrinter();
void SetReportPrinter(IReportPrinter* printer);

// Keeps what it was asked to print, for tests.
class TRecordingPrinter final : public IReportPrinter {
 public:
  bool Print(const TPreparedDocument& document, const String& title) override {
    Jobs.push_back({title, document});
    return Accept;
  }
  struct Job {
    String Title;
    TPreparedDocument Document;
  };
  std::vector<Job> Jobs;
  bool Accept = true;
};

}  // namespace frx
