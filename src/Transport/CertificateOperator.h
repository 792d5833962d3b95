#pragma once
// Finds the user's certificate: first in the current user's certificate store, then in the
// certificate directory over LDAP. Never throws: every failure gives a null certificate.

#include "Platform/Win/Certificates.h"
#include "Platform/Win/Directory.h"
#include "Transport/CryptoOperator.h"

#include <memory>

struct TConnectionInformation;

namespace transport {

inline constexpr int kDefaultCertexPort = 62222;
inline constexpr const char* kDefaultDNPrefix = "C=KZ;O=ZQV;CN=";
inline constexpr int kFindCallLimit = 10000;
// The directory address held 260 wide characters with its terminator; longer names are refused.
inline constexpr std::size_t kMaxDistinguishedName = 259;

// ":" and the port added to every entry of a comma-separated host list that names no port.
AnsiString CompleteHostList(const AnsiString& hosts, int port);
// The serial test of the directory search: the requested bytes agree with the certificate's over
// its length, both read as zero-terminated byte strings.
bool SerialMatches(const AnsiString& requested, const AnsiString& certificateSerial);
// The serial as the logon keeps it: the bytes up to the first zero byte.
AnsiString CertSerialOf(const TCertificateContext& certificate);
AnsiString CertSerialHexOf(const TCertificateContext& certificate);

}  // namespace transport

class TCertificateOperator {
 public:
  // Without a directory client the OpenLDAP client is used.
  explicit TCertificateOperator(transport::OperatorSettings settings,
                                std::shared_ptr<win::IDirectoryClient> directory = nullptr);

  // serial may be null or empty: any serial.
  CertificatePtr FindCertificate(const String& subject, const AnsiString& keyAlgorithmOid, const AnsiString* serial,
                                 TConnectionInformation* session);
  // 0 when a server of the list accepted the bind (its connection in connection, "host:port" in
  // connectedHost when given), -1 when none did. A port that is not a number raises EConvertError.
  int initLdap(const AnsiString& hosts, int version, std::unique_ptr<win::IDirectoryConnection>& connection,
               AnsiString* connectedHost);
  static void FreeCertificate(CertificatePtr& certificate) { certificate.reset(); }

  AnsiString ServerCertificateName;
  AnsiString CertexHost;
  int CertexPort = transport::kDefaultCertexPort;
  AnsiString KeyExchangeAlgId;
  String CertStoreName;

 private:
  CertificatePtr FindInStore(const String& subject, const AnsiString& keyAlgorithmOid, const AnsiString* serial,
                             TConnectionInformation* session, const String& context, bool& opened);
  CertificatePtr FindInDirectory(const String& subject, const AnsiString& keyAlgorithmOid, const AnsiString* serial,
                                 TConnectionInformation* session, const String& context);

  transport::OperatorSettings settings_;
  std::shared_ptr<win::IDirectoryClient> directory_;
  int lastBindResult_ = 0;
};
