#include "Platform/Report/frxExportPDF.h"

#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/PdfPageStream.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Vcl/Dialogs.h"
#include "Platform/Vcl/Forms.h"
#include "Platform/Win/Shell.h"

// The C interface: qpdf's C++ headers do not build with clang and libstdc++ 12 together.
#include <qpdf/qpdf-c.h>

#include <memory>
#include <new>

VESK_DEFINE_CLASS(TfrxCustomExportFilter, TComponent, nullptr, nullptr)
VESK_DEFINE_CLASS(TfrxPDFExport, TfrxCustomExportFilter, vcl::Construct<TfrxPDFExport>, nullptr)

TfrxPDFExport::TfrxPDFExport(TComponent* owner) : TfrxCustomExportFilter(owner) {}

bool TfrxPDFExport::Export(const frx::TPreparedDocument& document) {
  if (FileName.empty()) throw EfrxError(u"Не указано имя PDF-файла.");
  if (!ProtectionFlags.Empty() && OwnerPassword.empty())
    throw EfrxError(u"Для защиты PDF-файла нужен пароль владельца, а он не задан.");
  if (ProtectionFlags.Empty()) {
    // Straight into the file: a register of thousands of pages is never held whole.
    frx::RenderPdfFile(document, {Title, Author, Subject}, FileName);
  } else {
    const std::string pdf = frx::ProtectPdf(frx::RenderPdf(document, {Title, Author, Subject}), UserPassword, OwnerPassword, ProtectionFlags);
    WriteFileAtomically(FileName, pdf, u"Не удалось записать PDF-файл \"" + FileName + u"\".");
  }
  OpenIfAsked();
  return true;
}

void TfrxPDFExport::OpenIfAsked() const {
  if (OpenAfterExport && !win::ShellOpener().Open(FileName, {}))
    Application->MessageBox(win::CannotOpenText(FileName), u"Внимание", MB_OK | MB_ICONWARNING);
}

bool TfrxPDFExport::ExportPreparing(const std::function<const frx::TPreparedDocument&(frx::IPageSink*)>& prepare) {
  if (FileName.empty()) throw EfrxError(u"Не указано имя PDF-файла.");
  if (!ProtectionFlags.Empty()) return Export(prepare(nullptr));
  try {
    frx::WritePdfFile(
        [&prepare](frx::TPdfWriter& writer) {
          frx::TPdfPageStream stream(writer);
          stream.Finish(prepare(&stream));
        },
        {Title, Author, Subject}, FileName);
  } catch (const std::bad_alloc&) {
    throw EfrxError(frx::kOutOfMemory);
  }
  OpenIfAsked();
  return true;
}

namespace frx {

std::string ProtectPdf(const std::string& pdf, const String& userPassword, const String& ownerPassword,
                       TfrxPDFEncBits rights) {
  qpdf_data q = qpdf_init();
  std::unique_ptr<qpdf_data, void (*)(qpdf_data*)> cleanup(&q, qpdf_cleanup);
  qpdf_silence_errors(q);
  qpdf_set_suppress_warnings(q, QPDF_TRUE);
  auto failed = [&q](QPDF_ERROR_CODE code) {
    if ((code & QPDF_ERRORS) == 0 && !qpdf_has_error(q)) return;
    qpdf_error error = qpdf_get_error(q);
    const char* text = error != nullptr ? qpdf_get_error_full_text(q, error) : "";
    throw EfrxError(u"Не удалось защитить PDF-файл: " + rtl::Utf8ToString(text != nullptr ? text : ""));
  };
  failed(qpdf_read_memory(q, "report.pdf", pdf.data(), pdf.size(), nullptr));
  failed(qpdf_init_write_memory(q));
  const std::string user = rtl::StringToUtf8(userPassword);
  const std::string owner = rtl::StringToUtf8(ownerPassword);
  qpdf_set_r6_encryption_parameters2(q, user.c_str(), owner.c_str(),
                                     /*allow_accessibility*/ rights.Contains(eCopy),
                                     /*allow_extract*/ rights.Contains(eCopy),
                                     /*allow_assemble*/ rights.Contains(eModify),
                                     /*allow_annotate_and_form*/ rights.Contains(eAnnot),
                                     /*allow_form_filling*/ rights.Contains(eAnnot),
                                     /*allow_modify_other*/ rights.Contains(eModify),
                                     rights.Contains(ePrint) ? qpdf_r3p_full : qpdf_r3p_none,
                                     /*encrypt_metadata*/ QPDF_TRUE);
  failed(qpdf_write(q));
  return std::string(reinterpret_cast<const char*>(qpdf_get_buffer(q)), qpdf_get_buffer_length(q));
}

}  // namespace frx
