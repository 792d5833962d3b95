#pragma once
// Export of prepared pages to PDF: cairo draws it with its metadata, libqpdf protects it
// (AES-256, revision 6) with an owner password and the rights asked for.

#include "Platform/Report/PreparedPages.h"
#include "Platform/Vcl/Component.h"
#include "Platform/Vcl/Sets.h"

#include <functional>

class TfrxCustomExportFilter : public TComponent {
  VESK_CLASS(TfrxCustomExportFilter)

 public:
  using TComponent::TComponent;
  // False when nothing was written.
  virtual bool Export(const frx::TPreparedDocument& document) = 0;
};

enum TfrxPDFEncBit { ePrint, eModify, eCopy, eAnnot };
using TfrxPDFEncBits = TSet<TfrxPDFEncBit>;

class TfrxPDFExport : public TfrxCustomExportFilter {
  VESK_CLASS(TfrxPDFExport)

 public:
  explicit TfrxPDFExport(TComponent* owner);

  String FileName;
  String Author = u"FastReport";
  String Subject = u"FastReport PDF export";
  String Title;
  // Not empty: the file is encrypted, and only these rights remain without the owner password.
  TfrxPDFEncBits ProtectionFlags;
  String OwnerPassword;
  String UserPassword;
  bool OpenAfterExport = false;
  // Kept for the callers that set them; the PDF always embeds its fonts and shows no window.
  bool ShowDialog = false;
  bool ShowProgress = false;
  bool PrintOptimized = true;
  bool EmbeddedFonts = true;

  // Writes FileName (beside it, then renamed into place) and opens it when asked. Raises EfrxError
  // for protection without an owner password, a PDF that cannot be built, or a file that cannot be
  // written; nothing is left half-written.
  bool Export(const frx::TPreparedDocument& document) override;
  // Prepares and writes at once: `prepare` runs the report, handing its final pages to the sink it
  // is given (none for a protected file, which is built whole), and returns the prepared pages;
  // what it handed over is already written, what it kept is written then. Whatever it raises leaves
  // no file.
  bool ExportPreparing(const std::function<const frx::TPreparedDocument&(frx::IPageSink*)>& prepare);

 private:
  void OpenIfAsked() const;
};

namespace frx {

// The protection step alone: the PDF encrypted with AES-256 (revision 6) and the given rights.
std::string ProtectPdf(const std::string& pdf, const String& userPassword, const String& ownerPassword,
                       TfrxPDFEncBits rights);

}  // namespace frx
