/*
 * Holds a report template, runs it over the program's data sets and passes the finished pages on
 * to paper, screen or an export filter. Load tells the .fr3 form from the earlier one: the first
 * is kept as an object model, the second as a plain template that Model converts when asked.
 * Preparing clones that model, serves the engine its data sets and declared functions through
 * TReportData, and stores the pages in previewPages_. Print and Export take their pages from there
 * and prepare nothing themselves, so PrepareReport has to run before them.
 */
#include "Platform/Report/frxClass.h"

#include "Platform/Db/DataSet.h"
#include "Platform/Report/Fr3ScriptEvents.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Report/ReportFonts.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Report/frxPreview.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <unordered_map>

VESK_DEFINE_CLASS(TfrxDBDataset, TComponent, vcl::Construct<TfrxDBDataset>, nullptr)
VESK_DEFINE_CLASS(TfrxReport, TComponent, vcl::Construct<TfrxReport>, nullptr)

TfrxDBDataset::TfrxDBDataset(TComponent* owner) : TComponent(owner) {}

// Going through SetDataSet withdraws the free notification, so the data set is not left registered
// with a destroyed wrapper.
TfrxDBDataset::~TfrxDBDataset() { SetDataSet(nullptr); }

// Keeps one free notification for the data set held: the old one is withdrawn before the pointer
// changes, and setting the same data set again does nothing. The data set is not owned.
void TfrxDBDataset::SetDataSet(TDataSet* dataSet) {
  if (dataSet_ == dataSet) return;
  if (dataSet_ != nullptr) RemoveFreeNotification(dataSet_);
  dataSet_ = dataSet;
  if (dataSet_ != nullptr) FreeNotification(dataSet_);
}

// The data set can be destroyed before its wrapper; clearing the pointer here keeps DataSet() from
// returning a dangling one.
void TfrxDBDataset::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == dataSet_) dataSet_ = nullptr;
}

// fromTemplate_ starts true, so the default template is converted on the first call of Model, not
// here.
TfrxReport::TfrxReport(TComponent* owner) : TComponent(owner), template_(frx::DefaultTemplate()) {}

TfrxReport::~TfrxReport() = default;

bool TfrxReport::LoadFromFile(const String& fileName, bool raiseIfMissing) {
  if (!FileExists(fileName)) {
    // Thrown before any member changes, so the report keeps the template it had. Without
    // raiseIfMissing the report is emptied instead, yet still takes the file name.
    if (raiseIfMissing) throw EfrxError(u"Файл шаблона \"" + fileName + u"\" не найден.");
    template_ = frx::TReportTemplate();
    model_.reset();
    fromTemplate_ = true;
    notices_.clear();
    readNotices_.clear();
    scriptTemplateName_.clear();
    fileName_ = fileName;
    return false;
  }
  std::ifstream in(rtl::StringToUtf8(fileName), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // An empty file sets the fail state on bytes, not on in, so it passes this test and goes to Load
  // as an empty text.
  if (!in) throw EfrxError(u"Не удалось прочитать файл шаблона \"" + fileName + u"\".");
  const frx::fr3::TParentTemplates beside = frx::ParentsInFolder(ExtractFilePath(fileName));
  Load(bytes.str(), [this, &beside](const String& name) {
    // The caller's ParentTemplates is asked first, and the file's own folder only when that is
    // unset or has no such parent.
    std::optional<std::string> body = ParentTemplates ? ParentTemplates(name) : std::nullopt;
    return body ? body : beside(name);
  }, ExtractFileName(fileName));
  // Set only once Load has succeeded, so a file that cannot be read leaves the earlier name
  // together with the earlier template.
  fileName_ = fileName;
  return true;
}

void TfrxReport::LoadFromString(std::string_view utf8Xml) { Load(utf8Xml, ParentTemplates, String()); }

void TfrxReport::Load(std::string_view utf8Xml, const frx::fr3::TParentTemplates& parents, const String& name) {
  if (!frx::fr3::IsReportDocument(utf8Xml)) {
    // Reading comes before the resets: if it throws, the old template, model and notices all
    // stand.
    template_ = frx::ReadTemplate(utf8Xml);
    model_.reset();
    fromTemplate_ = true;
    notices_.clear();
    readNotices_.clear();
    scriptTemplateName_.clear();
    return;
  }
  // The model is read into a local and must have a page before any member is touched, which leaves
  // the report intact when the file is refused.
  std::unique_ptr<frx::fr3::TfrxReport> model = frx::fr3::ReadReport(utf8Xml, parents, name);
  if (model->Pages().empty()) throw EfrxError(u"Шаблон отчета FastReport не содержит страниц для печати.");
  template_ = frx::TReportTemplate();
  readNotices_ = model->Notices;
  notices_ = readNotices_;
  scriptTemplateName_ = model->ScriptSource;
  frx::LogNotices(readNotices_);
  model_ = std::move(model);
  fromTemplate_ = false;
}

// Returns the .fr3 model as read, or the cached conversion of template_. Callers can edit
// template_ through Template() without telling the report, so a change is found by writing it out
// and comparing with the text last converted. The pointer belongs to the report and lasts only
// until the next conversion or load.
const frx::fr3::TfrxReport* TfrxReport::Model() const {
  if (fromTemplate_) {
    std::string now = frx::WriteTemplate(template_);
    // The null test matters beyond the first call. Load an earlier-form template, then a .fr3,
    // then the first again: the text equals convertedFrom_, and only the reset in Load forces a
    // new conversion.
    if (!model_ || now != convertedFrom_) {
      model_ = frx::fr3::FromPrintTemplate(template_);
      convertedFrom_ = std::move(now);
    }
  }
  return model_.get();
}

void TfrxReport::SaveToFile(const String& fileName) const {
  // Always .fr3, which the Windows clients open too; a template of our earlier form is saved in it.
  WriteFileAtomically(fileName, frx::fr3::WriteReportFile(*Model()),
                      u"Не удалось записать файл шаблона \"" + fileName + u"\".");
}

namespace frx {

fr3::TParentTemplates ParentsInFolder(const String& folder) {
  // The folder is captured by value, so the returned function may outlive the caller's string. An
  // empty folder means the current directory.
  return [folder](const String& name) -> std::optional<std::string> {
    const String where = IncludeTrailingPathDelimiter(folder.empty() ? String(u".") : folder);
    String file = where + name;
    // Templates come from Windows, where a file's name is the same in any letter case.
    if (!FileExists(file)) {
      std::error_code error;
      // The error code makes a folder that cannot be opened an empty loop rather than an
      // exception; the name then counts as not found.
      for (const auto& entry : std::filesystem::directory_iterator(rtl::StringToUtf8(where), error))
        if (AnsiSameText(rtl::Utf8ToString(entry.path().filename().string()), name)) {
          file = where + rtl::Utf8ToString(entry.path().filename().string());
          break;
        }
    }
    // A device or a pipe is not opened; a name that is not there is no parent.
    if (!rtl::InputFileProblem(file).empty()) return std::nullopt;
    std::ifstream in(rtl::StringToUtf8(file), std::ios::binary);
    std::string bytes;
    char chunk[65536];
    // The last chunk is usually short, which fails the read but still leaves bytes to take. For
    // 100000 bytes the reads give 65536, then 34464 with the stream failed, then 0, which ends the
    // loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
      bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
      // Tested after each chunk, so an oversized file is given up at most one chunk past the limit
      // instead of being read whole.
      if (bytes.size() > fr3::kMaxFileBytes)
        throw EfrxError(u"Шаблон отчета: родительский шаблон «" + name + u"» больше " +
                        IntToStr(static_cast<std::int64_t>(fr3::kMaxFileBytes >> 20)) + u" МБ.");
    }
    // The normal end of the loop also sets the fail state, so only bad() tells a read error from
    // the end of the file.
    if (in.bad()) throw EfrxError(u"Не удалось прочитать родительский шаблон \"" + file + u"\".");
    return bytes;
  };
}

}  // namespace frx

String TfrxReport::TemplateName() const {
  // A name of blanks alone counts as not set; any other is returned untrimmed.
  if (!Trim(templateName_).empty()) return templateName_;
  return ExtractFileName(fileName_);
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
  // Declaring a function again replaces the earlier declaration in its place, matched by
  // upper-case name, so each name stays in the list once.
  for (frx::TFunctionDecl& existing : functions_)
    if (existing.UpperName == decl.UpperName) {
      existing = decl;
      return true;
    }
  functions_.push_back(std::move(decl));
  return true;
}

// Searches the report's own components before its owner's, so a wrapper on the report hides one of
// the same name on the owner. Case is ignored, and components nested deeper are not searched.
TfrxDBDataset* TfrxReport::FindDataSet(const String& name) const {
  for (const TComponent* holder : {static_cast<const TComponent*>(this), static_cast<const TComponent*>(Owner())}) {
    if (holder == nullptr) continue;
    for (int i = 0; i < holder->ComponentCount(); ++i)
      if (auto* wrapper = dynamic_cast<TfrxDBDataset*>(holder->Components(i)); wrapper != nullptr && SameText(wrapper->UserName(), name))
        return wrapper;
  }
  return nullptr;
}

namespace {

// The program's side of a report being prepared: its data-set wrappers and declared functions.
class TReportData final : public frx::fr3::IEngineData {
 public:
  // Copies the declarations into the script's form. The list does not change afterwards, so the
  // pointers FindFunction returns hold for the life of this object.
  explicit TReportData(TfrxReport& report) : report_(report) {
    for (const frx::TFunctionDecl& decl : report.Functions()) {
      script::TScriptFunction f;
      f.Name = decl.Name;
      for (frx::TParamType t : decl.Params)
        f.Params.push_back(t == frx::TParamType::Double    ? script::TScriptParamKind::Float
                           : t == frx::TParamType::Integer ? script::TScriptParamKind::Integer
                           : t == frx::TParamType::Text    ? script::TScriptParamKind::String
                           : t == frx::TParamType::DateTime ? script::TScriptParamKind::DateTime
                           : t == frx::TParamType::Boolean  ? script::TScriptParamKind::Boolean
                                                            : script::TScriptParamKind::Variant);
      functions_.push_back(std::move(f));
    }
  }

  TDataSet* FindDataSet(const String& userName) override {
    // The wrappers of this run by name, gathered once: a report of tens of thousands of data sets
    // does not walk them all for each name. The first of a name stands, as FindDataSet finds it.
    if (!indexed_) {
      // The index is built on the first lookup and kept for the run: a wrapper added or renamed
      // later is not found under its new name.
      indexed_ = true;
      for (const TComponent* holder : {static_cast<const TComponent*>(&report_), static_cast<const TComponent*>(report_.Owner())})
        if (holder != nullptr)
          for (int i = 0; i < holder->ComponentCount(); ++i)
            if (auto* wrapper = dynamic_cast<TfrxDBDataset*>(holder->Components(i)))
              wrappers_.emplace(UpperCase(wrapper->UserName()), TComponentRef<TfrxDBDataset>(wrapper));
    }
    const auto it = wrappers_.find(UpperCase(userName));
    // A known name can still yield no data set, when its reference or the wrapper's DataSet is
    // empty; the caller gets nullptr, as for an unknown name.
    TfrxDBDataset* wrapper = it == wrappers_.end() ? nullptr : it->second.Get();
    return wrapper != nullptr ? wrapper->DataSet() : nullptr;
  }

  const script::TScriptFunction* FindFunction(const String& name) override {
    for (const script::TScriptFunction& f : functions_)
      if (SameText(f.Name, name)) return &f;
    return nullptr;
  }

  Variant CallFunction(const script::TScriptFunction& function, const std::vector<Variant>& arguments) override {
    // Without a handler, a declared function yields an empty string instead of an error.
    if (!report_.OnUserFunction) return String();
    // The array is 0-based with inclusive bounds: three arguments give 0 to 2.
    Variant params = VarArrayCreate(0, static_cast<int>(arguments.size()) - 1);
    for (std::size_t i = 0; i < arguments.size(); ++i) params[static_cast<int>(i)] = arguments[i];
    return report_.OnUserFunction(UpperCase(function.Name), params);
  }

 private:
  TfrxReport& report_;
  bool indexed_ = false;
  std::unordered_map<String, TComponentRef<TfrxDBDataset>> wrappers_;
  std::vector<script::TScriptFunction> functions_;
};

}  // namespace

bool TfrxReport::PrepareReport(bool clearLastReport) {
  try {
    return Prepare(clearLastReport);
  } catch (const std::bad_alloc&) {
    throw EfrxError(frx::kOutOfMemory);
  }
}

// Works on locals and replaces the pages and notices at the end, so a run that throws leaves the
// previous ones in place.
bool TfrxReport::Prepare(bool clearLastReport) {
  frx::TPreparedDocument document;
  // Keeping the last report means starting from a copy of its pages, to which the engine adds.
  if (!clearLastReport) document = previewPages_.Document();
  // Events may change the objects they print: the template itself stays as it was read.
  std::unique_ptr<frx::fr3::TNode> copy = Model()->Clone();
  auto& working = static_cast<frx::fr3::TfrxReport&>(*copy);
  std::vector<String> notices = readNotices_;
  TReportData data(*this);
  frx::fr3::TEngineOptions options;
  // The date is taken once, before the run, so one preparation works from one moment however long
  // it lasts. Zero stands for not set.
  options.Date = reportDate_ != 0 ? reportDate_ : Now();
  options.Events = events_;
  options.Sink = sink_;
  // Script errors name the template: the name it was given, its file, or the name it gives itself
  // when read from memory.
  options.TemplateName = !scriptTemplateName_.empty() ? scriptTemplateName_ : TemplateName();
  if (Trim(options.TemplateName).empty()) options.TemplateName = Trim(working.ReportName);
  // A template with a script runs it, unless the caller put events of its own in its place.
  std::optional<frx::fr3::TFr3ScriptEvents> script;
  // script is declared outside this statement because options.Events keeps a bare pointer to it
  // through the run and the Cancelled test below.
  if (options.Events == nullptr && !Trim(working.ScriptText).empty()) options.Events = &script.emplace(options.TemplateName);
  const std::size_t pagesBefore = document.Pages.size();
  // Reset before the run, so that a run that throws does not leave the previous answer standing.
  preparedEmpty_ = false;
  // Marks where this run's font notices begin; only those added after this point are taken.
  const std::size_t fontNotices = frx::FontNoticeCount();
  const bool printed = frx::fr3::PrepareTemplate(working, data, document, notices, options);
  for (String& notice : frx::FontNoticesFrom(fontNotices)) notices.push_back(std::move(notice));
  // Compares with the count before the run, not with zero: three pages kept and none added is 3 ==
  // 3, hence empty. A cancelled run is excluded.
  preparedEmpty_ = document.Pages.size() == pagesBefore && !(options.Events != nullptr && options.Events->Cancelled());
  // What the run found besides what the template's reading told.
  frx::LogNotices(notices, readNotices_.size());
  notices_ = std::move(notices);
  previewPages_.Document() = std::move(document);
  return printed;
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
  // The form has no owner and refers to this report; it lives on the stack and is gone when the
  // modal call returns.
  TfrxPreviewForm preview(nullptr, *this);
  preview.ShowModal();
}

// The second argument is accepted but has no effect.
void TfrxReport::DesignReport(bool modal, bool) {
  if (frx::IReportDesigner* designer = frx::ReportDesigner()) return designer->Design(*this, modal);
  Application->MessageBox(frx::kDesignerUnavailable, Application->Title(), MB_OK | MB_ICONINFORMATION);
}

bool TfrxReport::Export(TfrxCustomExportFilter* filter) {
  if (filter == nullptr) return false;
  // Running out of memory is reported as EfrxError, as in PrepareReport, so callers handle one
  // kind of exception.
  try {
    return filter->Export(previewPages_.Document());
  } catch (const std::bad_alloc&) {
    throw EfrxError(frx::kOutOfMemory);
  }
}

namespace frx {

namespace {
// Both pointers are not owned: whoever installs an object keeps it alive while it is installed.
// Setting nullptr removes it, and the report then shows its message that the function is
// unavailable.
IReportDesigner* designer = nullptr;
IReportPrinter* printer = nullptr;
}  // namespace

IReportDesigner* ReportDesigner() { return designer; }
void SetReportDesigner(IReportDesigner* value) { designer = value; }
IReportPrinter* ReportPrinter() { return printer; }
void SetReportPrinter(IReportPrinter* value) { printer = value; }

}  // namespace frx
