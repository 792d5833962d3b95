#include "Reports/ReportOutput.h"

#include "Lumar/ClientStoreLumar.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Report/frxClass.h"
#include "Platform/Report/frxExportPDF.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Reports/ExportFormatChoice.h"
#include "Reports/LM.h"
#include "Reports/ParameterEditors.h"
#include "Transport/ConnectionInformation.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <cstdio>
#include <filesystem>

namespace reports {

namespace {

double Number(const Variant& v) {
  if (v.IsNull() || v.IsEmpty()) return 0;
  if (v.VarType() == varUString || v.VarType() == varOleStr) {
    double d = 0;
    return TryStrToFloatAnySeparator(v.AsString(), d) ? d : 0;
  }
  return v.AsDouble();
}

String TempFolder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  return rtl::Utf8ToString(error ? std::string("/tmp") : folder.string());
}

String TimeStamp(TDateTime at) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(at, year, month, day, hour, minute, second, msec);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second, msec);
  return rtl::Utf8ToString(text);
}

bool StartsWith(const TMemoryStream& stream, std::string_view head) {
  return stream.Size() >= static_cast<std::int64_t>(head.size()) &&
         std::string_view(static_cast<const char*>(stream.Memory()), head.size()) == head;
}

bool EndsWith(const String& text, const char16_t* end) {
  const String tail(end);
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A document keeps its kind in its name: the service's Office Open XML workbooks open as ".xlsx",
// its Word documents in rich text as ".rtf", whatever the format's own extension says.
String ReplyExtension(const String& extension, const TMemoryStream& reply) {
  const String lower = LowerCase(extension);
  if (EndsWith(lower, u".xls") && StartsWith(reply, "PK\x03\x04")) return extension + u"x";
  if (EndsWith(lower, u".doc") && StartsWith(reply, "{\\rtf"))
    return extension.substr(0, extension.size() - 4) + u".rtf";
  return extension;
}

// Ends the click without a word: the store has told the user already.
void StopClick() { throw EAbort(u""); }

class TRun {
 public:
  TRun(TfrmGetReportParameters& dialog, TClientStoreLumar& store) : dialog_(dialog), store_(store) {}

  void Run(const AnsiString& request, int format, const TReportFileName& name) {
    request_ = request;
    name_ = name;
    if (format == 0 || format == 1 || format == 3) Excel(Extension(format));
    if (format == 2) Server(Extension(2), true);
    if (format == 3) FastReportOfExcelAndFastReport();
    if (format == 5) Preview();
    if (format == 4 || format >= 6) Server(Extension(format), false);
  }

 private:
  String Extension(int format) const { return name_.Extension.empty() ? DefaultExtension(format) : name_.Extension; }

  // The reply of one request; a time-out and an empty reply are told here, every other failure by
  // the store.
  bool Fetch(TMemoryStream& reply) {
    bool errorShown = false;
    if (!store_.GenerateReport(request_, String(), errorShown, &reply)) {
      if (!errorShown) ShowMessage(kRunTimedOut);
      return false;
    }
    // An empty document opened as if it were the report would pass for a report without rows.
    if (reply.Size() == 0) {
      ShowMessage(kEmptyReport);
      return false;
    }
    return true;
  }

  // The reply's bytes as they came, under the run's name. Written beside it and renamed into place:
  // a name someone else made in a shared folder (a link elsewhere) is replaced, never followed.
  String Save(const TMemoryStream& reply, const String& extension) {
    const String file = name_.Base + extension;
    WriteFileAtomically(file,
                        std::string_view(static_cast<const char*>(reply.Memory()), static_cast<std::size_t>(reply.Size())),
                        u"Не удалось записать отчет в файл " + file, TFileFlush::Flushed, TFileLinks::Replace);
    return file;
  }

  void Archive(const String& file) {
    if (dialog_.ArchiveMode != 1) return;
    if (!store_.SaveReportToArchive(dialog_.TemplateId, file, dialog_.ParametersText)) StopClick();
  }

  void Excel(const String& extension) {
    TMemoryStream reply;
    if (!Fetch(reply)) return;
    const String file = Save(reply, ReplyExtension(extension, reply));
    Archive(file);
    ShellOpen(file);
  }

  void Server(const String& extension, bool archived) {
    TMemoryStream reply;
    if (!Fetch(reply)) return;
    const String file = Save(reply, ReplyExtension(extension, reply));
    if (archived) Archive(file);
    ShellOpen(file);
  }

  // The second request of format 3 answers what the service makes of it: a PDF is written under
  // its own name; anything else is the first step's document again and is left alone.
  void FastReportOfExcelAndFastReport() {
    TMemoryStream reply;
    if (!Fetch(reply) || !StartsWith(reply, "%PDF-")) return;
    const String file = Save(reply, name_.Extension.empty() ? String(u".out.pdf") : name_.Extension);
    Archive(file);
    ShellOpen(file);
  }

  // Prepared pages, exported by the client into a PDF that only prints.
  void Preview() {
    TMemoryStream reply;
    if (!Fetch(reply)) return;
    TfrxReport report(nullptr);
    try {
      // A reply that is not prepared pages leaves no PDF; the next run goes on.
      reply.SetPosition(0);
      report.PreviewPages()->Clear();
      report.PreviewPages()->LoadFromStream(reply);
    } catch (const Exception& e) {
      Application->ShowException(e);
      return;
    }
    TProtectedPdf pdf;
    pdf.OwnerPassword = store_.GetOwnerPassword();
    if (pdf.OwnerPassword.empty()) throw Exception(kNoOwnerPassword);
    pdf.FileName = name_.Base + u".out.pdf";
    const TConnectionInformation* info = store_.Links().Session;
    pdf.Author = info != nullptr ? info->ConnectName : String();
    // The document names its report, not the folders of this computer.
    pdf.Subject = ExtractFileName(name_.Base);
    pdf.Title = dialog_.TemplateModule->mdTemplate->FieldByName(u"TemplateName")->AsString();
    ExportProtectedPdf(report, pdf);
  }

  TfrmGetReportParameters& dialog_;
  TClientStoreLumar& store_;
  AnsiString request_;
  TReportFileName name_;
};

// The parameter bound to the browser's table: a record picker of that table, else a choice from it.
const ParameterValue* BoundParameter(TfrmGetReportParameters& dialog, ParameterValue& bound) {
  if (dialog.TableName.empty() || dialog.Parameters == nullptr) return nullptr;
  TDataSet* p = dialog.Parameters;
  for (const TParameterKind kind : {TParameterKind::DirectoryTable, TParameterKind::TableChoice}) {
    const int type = static_cast<int>(kind);
    for (p->First(); !p->Eof(); p->Next()) {
      if (p->FieldByName(u"Parameter_Type")->AsInteger() != type) continue;
      if (p->FieldByName(u"Directory")->AsString() != dialog.TableName) continue;
      bound.ParameterID = p->FieldByName(u"Parameter_ID")->AsFloat();
      bound.Name = rtl::StringToAnsi(p->FieldByName(u"Parameter_Name")->AsString());
      bound.Type = type;
      return &bound;
    }
  }
  return nullptr;
}

String KeysText(const TStringList* keys) {
  String text;
  if (keys == nullptr) return text;
  for (int i = 0; i < keys->Count(); ++i) text += keys->Strings(i) + u"\r\n";
  return text;
}

}  // namespace

void ExportProtectedPdf(TfrxReport& report, const TProtectedPdf& settings) {
  if (settings.OwnerPassword.empty()) throw Exception(kNoOwnerPassword);
  TfrxPDFExport pdf(nullptr);
  pdf.FileName = settings.FileName;
  pdf.Author = settings.Author;
  pdf.Subject = settings.Subject;
  pdf.Title = settings.Title;
  pdf.ProtectionFlags = TfrxPDFEncBits{ePrint};
  pdf.PrintOptimized = true;
  pdf.OwnerPassword = settings.OwnerPassword;
  pdf.UserPassword = String();
  pdf.ShowDialog = false;
  pdf.ShowProgress = false;
  pdf.EmbeddedFonts = true;
  pdf.OpenAfterExport = settings.Open;
  report.Export(&pdf);
  report.PreviewPages()->Clear();
}

String DefaultExtension(int format) {
  switch (format) {
    case 0: case 1: case 3: return u".out.xls";
    case 2: case 5: return u".out.pdf";
    case 4: return u".out.txt";
    case 6: return u".html";
    case 7: return u".pdf";
    case 8: return u".xls";
    case 9: return u".doc";
    case 10: return u".txt";
    case 11: return u".xlsx";
    default: return String();
  }
}

bool IsDocumentExtension(const String& extension) {
  static const char16_t* const kDocuments[] = {u".xls", u".xlsx", u".pdf", u".doc", u".docx", u".rtf", u".odt",
                                               u".ods", u".txt", u".csv", u".html", u".htm", u".xml"};
  const String lower = LowerCase(extension);
  for (const char16_t* known : kDocuments)
    if (lower == known) return true;
  return false;
}

TReportFileName ReportFileName(const String& folder, const String& templateName, TDateTime at) {
  String name = templateName;
  for (char16_t& c : name)
    if (String(u"/\"?*\\:<>").find(c) != String::npos) c = u'_';
  TReportFileName result;
  const std::size_t bar = name.find(u'|');
  if (bar != String::npos && bar > 0) {
    const std::size_t dot = name.find(u'.', bar);
    if (dot != String::npos && dot > bar) {
      const String extension = name.substr(dot);
      if (IsDocumentExtension(extension)) {
        result.Extension = extension;
        const std::ptrdiff_t keep = static_cast<std::ptrdiff_t>(name.size() - extension.size()) - 1;
        name = name.substr(0, static_cast<std::size_t>(std::max<std::ptrdiff_t>(keep, 0)));
      }
    }
  }
  String file = name + u"_" + TimeStamp(at);
  for (char16_t& c : file)
    if (c == u'|') c = u'_';
  String base = folder;
  if (!base.empty() && base.back() != u'/') base += u'/';
  result.Base = base + file;
  return result;
}

void RunReportOutput(TfrmGetReportParameters& dialog, const TParametersValues& collected) {
  TDataSet* header = dialog.TemplateModule->mdTemplate;
  int format = header->FieldByName(u"ExportFormat")->AsInteger();
  for (const ParameterValue& v : collected) {
    if (v.Name != "Report_Export_Format") continue;
    const double chosen = Number(v.Value);
    if (chosen == 0) {
      Application->MessageBox(kChooseExportFormat, String(), MB_ICONINFORMATION);
      return;
    }
    format = static_cast<int>(chosen);
    break;
  }
  // A template without a format would hand over an empty document: the user says which one.
  if (format == 0) {
    format = AskExportFormat(header->FieldByName(u"TemplateName")->AsString());
    if (format == 0) return;
  }
  if (format < 0 || format > 11) {
    Application->MessageBox(kUnknownFormat, String(), MB_ICONWARNING);
    return;
  }
  TParametersValues values = collected;
  ParameterValue boundValue;
  const bool bound = BoundParameter(dialog, boundValue) != nullptr;
  if (bound) values.push_back(boundValue);
  const int runOnce = header->FieldByName(u"RunOnceForGroup")->AsInteger();
  const TStringList* keys = dialog.PrimaryKeys.get();
  const int runs = keys != nullptr && runOnce != 1 ? keys->Count() : 1;
  if (runs == 0) {
    Application->MessageBox(kNoRecords, String(), MB_ICONWARNING);
    return;
  }
  TClientStoreLumar* store = TClientStoreLumar::Instance();
  if (store == nullptr) throw Exception(u"Нет соединения с сервером отчетов");
  const String templateName = header->FieldByName(u"TemplateName")->AsString();
  const int runOnceValue = runOnce;
  TComponentWatch alive(&dialog);
  for (int i = 0; i < runs; ++i) {
    if (bound) values.back().Value = keys != nullptr && i < keys->Count() ? Variant(keys->Strings(i)) : Variant();
    AnsiString request;
    {
      TPacker packet(&request);
      packet.AutoUpdate = false;
      packet.AddString(u"ReportExportFormat", IntToStr(format));
      packet.AddString(u"slPrimaryKeys", KeysText(keys));
      packet.AddString(u"TemplateFileName", templateName);
      packet.AddInteger(u"RunOnceForGroup", runOnceValue);
      packet.AddDouble(u"TemplateID", dialog.TemplateId);
      TfrmGetReportParameters::PackParameterValues(packet, values);
      packet.UpdatePacket();
    }
    TRun run(dialog, *store);
    run.Run(request, format, ReportFileName(TempFolder(), templateName, rtl::Clock().Now()));
    if (!alive.IsAlive()) return;
  }
  dialog.Close();
}

}  // namespace reports
