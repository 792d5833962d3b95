#include "Platform/Report/QpdfProtect.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <stdexcept>

namespace frx::qpdf {

std::string EncryptAes256(const std::string& pdf, const std::string& userPassword,
                          const std::string& ownerPassword, const Permissions& permissions) {
  try {
    QPDF in;
    in.setSuppressWarnings(true);
    in.processMemoryFile("report.pdf", pdf.data(), pdf.size());
    QPDFWriter writer(in);
    writer.setOutputMemory();
    // Fixed identifiers would make two exports of one report share their file key seed.
    writer.setStaticID(false);
    writer.setR6EncryptionParameters(userPassword.c_str(), ownerPassword.c_str(),
                                     /*allow_accessibility*/ permissions.copy,
                                     /*allow_extract*/ permissions.copy,
                                     /*allow_assemble*/ permissions.modify,
                                     /*allow_annotate_and_form*/ permissions.annotate,
                                     /*allow_form_filling*/ permissions.annotate,
                                     /*allow_modify_other*/ permissions.modify,
                                     permissions.print ? qpdf_r3p_full : qpdf_r3p_none,
                                     /*encrypt_metadata_aes*/ true);
    writer.write();
    std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace frx::qpdf
