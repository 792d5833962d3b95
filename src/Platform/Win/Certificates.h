#pragma once
// X.509 certificates as the certificate store and the directory hand them out, and the current
// user's certificate stores: one folder per store name holding PEM or DER files (certificates or
// PKCS#7 bundles), read with OpenSSL.

#include "Platform/Rtl/DateUtils.h"
#include "Platform/Rtl/Strings.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// The facts of one certificate that the client reads.
struct TCertificateContext {
  AnsiString Encoded;             // DER
  AnsiString SerialNumber;        // bytes, least significant first, as the platform gives them
  TDateTime NotBefore = 0;        // UTC
  TDateTime NotAfter = 0;         // UTC
  AnsiString PublicKeyAlgorithm;  // dotted object identifier of the subject key's algorithm
  String Subject;                 // the values of the subject's parts: "KZ, ZQV, Operator1"
};
using CertificatePtr = std::unique_ptr<TCertificateContext>;

namespace win {

// The platform's code for "no further certificate".
inline constexpr std::uint32_t CRYPT_E_NOT_FOUND = 0x80092004;

// The largest certificate file or directory value read: far above any real bundle.
inline constexpr std::size_t kMaxCertificateBytes = 1 << 20;

// Every certificate in the bytes: one DER certificate, a DER PKCS#7 bundle, or PEM text holding
// certificates and bundles. Anything else, or more than kMaxCertificateBytes, gives none and a
// reason in error.
std::vector<CertificatePtr> DecodeCertificates(std::string_view bytes, String* error = nullptr);

// The subject match of the store's find by subject text: a substring, ignoring letter case.
bool SubjectMatches(const TCertificateContext& cert, const String& subject);

// Current UTC time from the process clock, as a TDateTime.
TDateTime UtcNow();

class TCertStore {
 public:
  explicit TCertStore(std::vector<CertificatePtr> certificates) : certs_(std::move(certificates)) {}

  // The folder of the current user's store: <user folder>/certificates/<NAME upper-cased>.
  static String FolderOf(const String& storeName);
  // Reads every file of the store's folder (none when it is missing). A file that holds no
  // certificate, or is larger than kMaxCertificateBytes, is skipped and named in problems. Null when the name is not a plain name.
  static std::unique_ptr<TCertStore> OpenSystemStore(const String& storeName, std::vector<String>* problems = nullptr);

  // The index of the next certificate after previous (-1: from the first) whose subject holds the
  // text (every certificate when subject is null); -1 when there is none.
  int FindNext(int previous, const String* subject) const;
  const TCertificateContext& At(int index) const { return *certs_.at(static_cast<std::size_t>(index)); }
  CertificatePtr Duplicate(int index) const { return std::make_unique<TCertificateContext>(At(index)); }
  int Count() const { return static_cast<int>(certs_.size()); }

 private:
  std::vector<CertificatePtr> certs_;
};

}  // namespace win
