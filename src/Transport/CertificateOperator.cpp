#include "Transport/CertificateOperator.h"

#include "Transport/ConnectionInformation.h"
#include "Utils/Log/Log.h"
#include "Utils/Text/TextUtils.h"

#include <cstdio>

namespace transport {

AnsiString CompleteHostList(const AnsiString& hosts, int port) {
  AnsiString result;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = hosts.find(',', start);
    AnsiString entry = hosts.substr(start, comma == AnsiString::npos ? AnsiString::npos : comma - start);
    if (entry.find(':') == AnsiString::npos) entry += ":" + std::to_string(port);
    result += entry;
    if (comma == AnsiString::npos) break;
    result += ',';
    start = comma + 1;
  }
  return result;
}

bool SerialMatches(const AnsiString& requested, const AnsiString& certificateSerial) {
  for (std::size_t i = 0; i < certificateSerial.size(); ++i) {
    const char wanted = i < requested.size() ? requested[i] : '\0';
    if (wanted != certificateSerial[i]) return false;
    if (wanted == '\0') return true;
  }
  return true;
}

AnsiString CertSerialOf(const TCertificateContext& certificate) {
  const AnsiString& serial = certificate.SerialNumber;
  return serial.substr(0, serial.find('\0'));
}

AnsiString CertSerialHexOf(const TCertificateContext& certificate) {
  return BytesToHexReversed(certificate.SerialNumber.data(), certificate.SerialNumber.size());
}

}  // namespace transport

namespace {

const String kFind = u"TCertificateOperator::FindCertificate ";

String A(const AnsiString& text) { return rtl::AnsiToString(text); }

String FirstByte(const TCertificateContext& cert) {
  return IntToStr(cert.SerialNumber.empty() ? 0 : static_cast<unsigned char>(cert.SerialNumber[0]));
}

void Dbg(const String& title, const String& text, const String& context) { WriteLog(title, text, llDebug, context); }

}  // namespace

TCertificateOperator::TCertificateOperator(transport::OperatorSettings settings,
                                           std::shared_ptr<win::IDirectoryClient> directory)
    : settings_(std::move(settings)), directory_(std::move(directory)) {
  if (!directory_) directory_ = win::NewLdapDirectoryClient();
  auto read = [this](const char16_t* name) -> String {
    try {
      return settings_.read ? settings_.read(name, false) : String();
    } catch (...) {
      return String();
    }
  };
  ServerCertificateName = rtl::StringToAnsi(read(u"SERVER_CERTIFICATE_NAME"));
  CertexHost = rtl::StringToAnsi(read(u"CERTEX_HOST"));
  CertexPort = StrToIntDef(read(u"CERTEX_PORT"), transport::kDefaultCertexPort);
  KeyExchangeAlgId = rtl::StringToAnsi(read(u"KEY_EXCHAGE_ALGID"));
  if (KeyExchangeAlgId.empty()) KeyExchangeAlgId = transport::kTumarKeyAlgorithm;
  CertStoreName = read(u"CERT_STORE_NAME");
  if (CertStoreName.empty()) CertStoreName = u"MY";
  CertexHost = transport::CompleteHostList(CertexHost, CertexPort);
}

CertificatePtr TCertificateOperator::FindCertificate(const String& subject, const AnsiString& keyAlgorithmOid,
                                                     const AnsiString* serial, TConnectionInformation* session) {
  const String context = session ? transport::SessionTag(session->SessionId) : String();
  Dbg(kFind + u"start", subject, context);
  CertificatePtr found;
  try {
    bool opened = false;
    found = FindInStore(subject, keyAlgorithmOid, serial, session, context, opened);
    if (!found && opened) found = FindInDirectory(subject, keyAlgorithmOid, serial, session, context);
  } catch (...) {
    found.reset();
  }
  Dbg(kFind + u"end", subject, context);
  return found;
}

CertificatePtr TCertificateOperator::FindInStore(const String& subject, const AnsiString& keyAlgorithmOid,
                                                 const AnsiString* serial, TConnectionInformation* session,
                                                 const String& context, bool& opened) {
  std::vector<String> problems;
  auto store = win::TCertStore::OpenSystemStore(CertStoreName, &problems);
  opened = store != nullptr;
  if (!store) return nullptr;
  for (const String& problem : problems)
    WriteLog(kFind + u"skipped in store", problem, llWarning, context);
  Dbg(kFind + u"open store ", CertStoreName, context);
  const TDateTime now = win::UtcNow();

  int previous = -1;
  for (int calls = 0; calls < transport::kFindCallLimit; ++calls) {
    const int index = store->FindNext(previous, &subject);
    Dbg(kFind + u"in store ", subject, context);
    if (index < 0) {
      Dbg(kFind + u"error find in store " + IntToStr(win::CRYPT_E_NOT_FOUND), subject, context);
      break;
    }
    previous = index;
    const TCertificateContext& cert = store->At(index);
    if (now < cert.NotBefore || now > cert.NotAfter) continue;
    const AnsiString hex = transport::CertSerialHexOf(cert);
    Dbg(kFind + u"looking " + A(hex) + u" " + A(keyAlgorithmOid), subject, context);
    if (session && !session->AllowedSerials.empty() && session->AllowedSerials.find(hex) == AnsiString::npos)
      continue;
    // The session's start looks again with the serial found at logon: ask for that very one.
    if (serial && !serial->empty() && !transport::SerialMatches(*serial, cert.SerialNumber)) continue;
    if (cert.PublicKeyAlgorithm == keyAlgorithmOid) {
      Dbg(kFind + u"founded in local store for " + subject + u"|" + A(hex), subject, context);
      return store->Duplicate(index);
    }
  }
  return nullptr;
}

CertificatePtr TCertificateOperator::FindInDirectory(const String& subject, const AnsiString& keyAlgorithmOid,
                                                     const AnsiString* serial, TConnectionInformation* session,
                                                     const String& context) {
  String dn;
  if (StrFind(subject, u"CN=", 0, true) >= 0) {
    dn = subject;
  } else {
    String prefix;
    try {
      if (settings_.read) prefix = settings_.read(u"DNPrefix", true);
    } catch (...) {
      prefix.clear();
    }
    if (prefix.empty()) prefix = rtl::Utf8ToString(transport::kDefaultDNPrefix);
    dn = prefix + subject;
  }
  if (dn.size() > transport::kMaxDistinguishedName) {
    WriteLog(kFind + u"distinguished name too long", IntToStr(static_cast<std::int64_t>(dn.size())), llError, context);
    return nullptr;
  }

  Dbg(kFind + u"open ldap ", A(CertexHost), context);
  std::unique_ptr<win::IDirectoryConnection> connection;
  AnsiString connectedHost;
  int rc = -1;
  try {
    rc = initLdap(CertexHost, 3, connection, &connectedHost);
  } catch (...) {
    return nullptr;
  }
  Dbg(kFind + u"open ldap done ", A(CertexHost), context);
  if (rc != 0) {
    std::fprintf(stderr, "ldap_bind_s: %s\n", rtl::StringToUtf8(u"bind result " + IntToStr(lastBindResult_)).c_str());
    return nullptr;
  }

  // The address is what the original named the store by; the search itself gets the name as a value.
  const String url = u"ldap://" + A(connectedHost) + u"/" + dn + u"?userCertificate?base";
  Dbg(kFind + u"wszUrl ", url, context);
  std::vector<AnsiString> values;
  const int searchResult = connection->ReadCertificates(rtl::StringToUtf8(dn), values);
  if (searchResult != win::kLdapSuccess) {
    Dbg(kFind + u"not opened " + IntToStr(searchResult), connection->ErrorText(searchResult), context);
    return nullptr;
  }
  std::vector<CertificatePtr> certs;
  if (values.size() > win::kMaxDirectoryValues) {
    WriteLog(kFind + u"skipped in directory", u"values past the first " + IntToStr(static_cast<int>(win::kMaxDirectoryValues)),
             llWarning, context);
    values.resize(win::kMaxDirectoryValues);
  }
  for (const AnsiString& value : values) {
    String error;
    auto decoded = win::DecodeCertificates(value, &error);
    if (decoded.empty()) WriteLog(kFind + u"skipped in directory", error, llWarning, context);
    for (auto& cert : decoded) certs.push_back(std::move(cert));
  }

  std::size_t next = 0;
  for (int calls = 0; calls < transport::kFindCallLimit; ++calls) {
    if (next >= certs.size()) {
      // The end of the entry's certificates: the enumeration starts again from the first.
      Dbg(kFind + u"not found " + IntToStr(win::CRYPT_E_NOT_FOUND), subject, context);
      next = 0;
      continue;
    }
    const TCertificateContext& cert = *certs[next++];
    const AnsiString hex = transport::CertSerialHexOf(cert);
    Dbg(kFind + u"looking " + A(hex) + u" " + A(keyAlgorithmOid), subject, context);
    if (cert.PublicKeyAlgorithm != keyAlgorithmOid) continue;
    if (!serial || serial->empty() || transport::SerialMatches(*serial, cert.SerialNumber)) {
      Dbg(kFind + u"founded in certex store for " + subject + u"|" + FirstByte(cert), subject, context);
      return std::make_unique<TCertificateContext>(cert);
    }
    Dbg(kFind + u"certificate with wrong serial - " + FirstByte(cert) + u" ser1 " + A(*serial) + u" ser2 " +
            A(cert.SerialNumber) + u" hex1" + (session ? A(session->CertSerialHex) : String()) + u" hex2 " + A(hex),
        subject, context);
  }
  return nullptr;
}

int TCertificateOperator::initLdap(const AnsiString& hosts, int version,
                                   std::unique_ptr<win::IDirectoryConnection>& connection, AnsiString* connectedHost) {
  const String lines = ReplaceAll(A(hosts), u",", u"\n", false, false);
  for (const String& line : SplitText(lines, u'\n')) {
    connection.reset();
    const std::size_t colon = line.find(u':');
    const String host = line.substr(0, colon);
    const int port = StrToInt(colon == String::npos ? String() : line.substr(colon + 1));
    try {
      connection = directory_->Open(rtl::StringToAnsi(host), port);
    } catch (...) {
      connection.reset();
    }
    WriteLog(u"TCertificateOperator::initLdap init", host, llDebug);
    if (!connection) continue;
    const int versionResult = connection->SetProtocolVersion(version);
    WriteLog(u"TCertificateOperator::initLdap setoption", u"LDAP_OPT_PROTOCOL_VERSION " + IntToStr(versionResult),
             llDebug);
    // The platform's exclusive address lookup has no counterpart here.
    WriteLog(u"TCertificateOperator::initLdap setoption", u"LDAP_OPT_AREC_EXCLUSIVE 0", llDebug);
    lastBindResult_ = connection->BindAnonymous();
    WriteLog(u"TCertificateOperator::initLdap bind", String(), llDebug);
    if (lastBindResult_ == win::kLdapSuccess) {
      if (connectedHost) *connectedHost = rtl::StringToAnsi(host) + ":" + std::to_string(port);
      return 0;
    }
    connection.reset();
  }
  return -1;
}
