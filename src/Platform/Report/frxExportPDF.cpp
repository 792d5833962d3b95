#include "Platform/Report/frxExportPDF.h"

#include "Platform/Report/CairoPainter.h"
#include "Platform/Report/ReportErrors.h"
#include "Platform/Rtl/Files.h"
#include "Platform/Win/Shell.h"

#include "Platform/Report/QpdfProtect.h"

#include <stdexcept>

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
    return qpdf::EncryptAes256(pdf, rtl::StringToUtf8(userPassword), rtl::StringToUtf8(ownerPassword),
                               {rights.Contains(ePrint), rights.Contains(eCopy), rights.Contains(eModify),
                                rights.Contains(eAnnot)});
  } catch (const std::exception& e) {
    throw EfrxError(u"Не удалось защитить PDF-файл: " + rtl::Utf8ToString(e.what()));
  }
}

}  // namespace frx
