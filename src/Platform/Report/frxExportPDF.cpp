#include "Platform/Report/frxExportPDF.h"

#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Win/Shell.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

VESK_DEFINE_CLASS(TfrxCustomExportFilter, TComponent, nullptr, nullptr)
VESK_DEFINE_CLASS(TfrxPDFExport, TfrxCustomExportFilter, vcl::Construct<TfrxPDFExport>, nullptr)

TfrxPDFExport::TfrxPDFExport(TComponent* owner) : TfrxCustomExportFilter(owner) {}

bool TfrxPDFExport::Export(const frx::TPreparedDocument& document) {
  if (FileName.empty()) throw EfrxError(u"Не указано имя PDF-файла.");
  if (!ProtectionFlags.Empty() && OwnerPassword.empty())
    throw EfrxError(u"Для защиты PDF-файла нужен пароль владельца, а он не задан.");
  std::string pdf = frx::RenderPdf(document, {Title, Author, Subject});
  if (!ProtectionFlags.Empty()) pdf = frx::ProtectPdf(pdf, UserPassword, OwnerPassword, ProtectionFlags);
  WriteFileAtomically(FileName, pdf, u"Не удалось записать PDF-файл \"" + FileName + u"\".");
  if (OpenAfterExport) win::ShellOpener().Open(FileName, {});
  return true;
}

namespace frx {

std::string ProtectPdf(const std::string& pdf, const String& userPassword, const String& ownerPassword,
                       TfrxPDFEncBits rights) {
  try {
    QPDF in;
    in.setSuppressWarnings(true);
    in.processMemoryFile("report.pdf", pdf.data(), pdf.size());
    QPDFWriter writer(in);
    writer.setOutputMemory();
    // Fixed identifiers would make two exports of one report share their file key seed.
    writer.setStaticID(false);
    const std::string user = rtl::StringToUtf8(userPassword);
    const std::string owner = rtl::StringToUtf8(ownerPassword);
    writer.setR6EncryptionParameters(user.c_str(), owner.c_str(),
                                     /*allow_accessibility*/ rights.Contains(eCopy),
                                     /*allow_extract*/ rights.Contains(eCopy),
                                     /*allow_assemble*/ rights.Contains(eModify),
                                     /*allow_annotate_and_form*/ rights.Contains(eAnnot),
                                     /*allow_form_filling*/ rights.Contains(eAnnot),
                                     /*allow_modify_other*/ rights.Contains(eModify),
                                     rights.Contains(ePrint) ? qpdf_r3p_full : qpdf_r3p_none,
                                     /*encrypt_metadata_aes*/ true);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    throw EfrxError(u"Не удалось защитить PDF-файл: " + rtl::Utf8ToString(e.what()));
  }
}

}  // namespace frx
