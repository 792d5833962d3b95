#include "Platform/Win/Certificates.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/Files.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace win {

namespace {

constexpr double kUnixEpochDays = 25569.0;

bool ToDateTime(const ASN1_TIME* time, TDateTime& value) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return false;
  value = kUnixEpochDays + static_cast<double>(timegm(&tm)) / kSecsPerDay;
  return true;
}

String ValuesOnly(const X509_NAME* name) {
  String text;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) continue;
    if (!text.empty()) text += u", ";
    text += rtl::Utf8ToString(std::string_view(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length)));
    OPENSSL_free(utf8);
  }
  return text;
}

CertificatePtr FromX509(X509* x509) {
  auto cert = std::make_unique<TCertificateContext>();
  const int derLength = i2d_X509(x509, nullptr);
  if (derLength <= 0) return nullptr;
  cert->Encoded.resize(static_cast<std::size_t>(derLength));
  auto* p = reinterpret_cast<unsigned char*>(cert->Encoded.data());
  i2d_X509(x509, &p);

  // OpenSSL gives the magnitude most significant byte first.
  const ASN1_INTEGER* serial = X509_get0_serialNumber(x509);
  if (!serial) return nullptr;
  const auto* bytes = ASN1_STRING_get0_data(serial);
  cert->SerialNumber.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(ASN1_STRING_length(serial)));
  std::reverse(cert->SerialNumber.begin(), cert->SerialNumber.end());

  if (!ToDateTime(X509_get0_notBefore(x509), cert->NotBefore) || !ToDateTime(X509_get0_notAfter(x509), cert->NotAfter))
    return nullptr;

  ASN1_OBJECT* algorithm = nullptr;
  if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(x509)) != 1 || !algorithm)
    return nullptr;
  char oid[128];
  const int oidLength = OBJ_obj2txt(oid, sizeof oid, algorithm, 1);
  if (oidLength <= 0 || oidLength >= static_cast<int>(sizeof oid)) return nullptr;
  cert->PublicKeyAlgorithm.assign(oid, static_cast<std::size_t>(oidLength));
  cert->Subject = ValuesOnly(X509_get_subject_name(x509));
  return cert;
}

bool AddBundle(PKCS7* p7, std::vector<CertificatePtr>& out) {
  if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign) return false;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  bool any = false;
  for (int i = 0; i < sk_X509_num(certs); ++i)
    if (auto cert = FromX509(sk_X509_value(certs, i))) {
      out.push_back(std::move(cert));
      any = true;
    }
  return any;
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

}  // namespace

std::vector<CertificatePtr> DecodeCertificates(std::string_view bytes, String* error) {
  std::vector<CertificatePtr> out;
  auto fail = [&](const char16_t* reason) {
    if (error) *error = reason;
    return std::vector<CertificatePtr>{};
  };
  if (bytes.empty()) return fail(u"пустые данные");
  if (bytes.size() > kMaxCertificateBytes) return fail(u"слишком большой");
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const long length = static_cast<long>(bytes.size());

  if (bytes[0] == 0x30) {
    const unsigned char* p = begin;
    if (X509* x509 = d2i_X509(nullptr, &p, length)) {
      auto cert = p == begin + length ? FromX509(x509) : nullptr;
      X509_free(x509);
      ERR_clear_error();
      if (!cert) return fail(u"повреждённый сертификат");
      out.push_back(std::move(cert));
      return out;
    }
    p = begin;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, length);
    const bool ok = p7 && p == begin + length && AddBundle(p7, out);
    PKCS7_free(p7);
    ERR_clear_error();
    if (!ok) return fail(u"не сертификат и не пакет PKCS#7");
    return out;
  }

  // PEM: every certificate and bundle in the text; anything else in it spoils the file.
  ERR_clear_error();
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  bool spoiled = false;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long dataLength = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &dataLength) != 1) {
      // The end of the text shows as "no start line"; anything else is a broken block.
      const unsigned long reason = ERR_GET_REASON(ERR_peek_last_error());
      if (reason != PEM_R_NO_START_LINE) spoiled = true;
      break;
    }
    const std::string_view kind(name);
    const unsigned char* p = data;
    if (kind == PEM_STRING_X509 || kind == PEM_STRING_X509_OLD || kind == PEM_STRING_X509_TRUSTED) {
      X509* x509 = d2i_X509(nullptr, &p, dataLength);
      auto cert = x509 && p == data + dataLength ? FromX509(x509) : nullptr;
      X509_free(x509);
      if (cert) out.push_back(std::move(cert));
      else spoiled = true;
    } else if (kind == PEM_STRING_PKCS7) {
      PKCS7* p7 = d2i_PKCS7(nullptr, &p, dataLength);
      if (!p7 || p != data + dataLength || !AddBundle(p7, out)) spoiled = true;
      PKCS7_free(p7);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  if (spoiled) return fail(u"повреждённый сертификат в тексте PEM");
  if (out.empty()) return fail(u"сертификатов не найдено");
  return out;
}

bool SubjectMatches(const TCertificateContext& cert, const String& subject) {
  if (subject.empty()) return true;
  const String haystack = AnsiUpperCase(cert.Subject);
  return haystack.find(AnsiUpperCase(subject)) != String::npos;
}

TDateTime UtcNow() {
  // The process clock is local time; the certificates' times are UTC.
  const TDateTime local = rtl::Clock().Now();
  const std::time_t now = std::time(nullptr);
  std::tm localTm{};
  localtime_r(&now, &localTm);
  return local - static_cast<double>(localTm.tm_gmtoff) / kSecsPerDay;
}

String TCertStore::FolderOf(const String& storeName) {
  return rtl::UserDataDir() + u"certificates/" + UpperCase(storeName);
}

std::unique_ptr<TCertStore> TCertStore::OpenSystemStore(const String& storeName, std::vector<String>* problems) {
  if (storeName.empty() || storeName.find_first_of(u"/\\") != String::npos || storeName == u"." || storeName == u"..")
    return nullptr;
  namespace fs = std::filesystem;
  const fs::path folder(rtl::StringToUtf8(FolderOf(storeName)));
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  std::sort(files.begin(), files.end());

  std::vector<CertificatePtr> certs;
  for (const auto& file : files) {
    // Read no further than the bound: a huge file in the folder costs nothing.
    std::ifstream in(file, std::ios::binary);
    std::string bytes(kMaxCertificateBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    String error;
    auto found = DecodeCertificates(bytes, &error);
    if (found.empty()) {
      if (problems) problems->push_back(rtl::Utf8ToString(file.filename().string()) + u": " + error);
      continue;
    }
    for (auto& cert : found) certs.push_back(std::move(cert));
  }
  return std::make_unique<TCertStore>(std::move(certs));
}

int TCertStore::FindNext(int previous, const String* subject) const {
  for (int i = std::max(previous + 1, 0); i < Count(); ++i)
    if (!subject || SubjectMatches(*certs_[static_cast<std::size_t>(i)], *subject)) return i;
  return -1;
}

}  // namespace win
