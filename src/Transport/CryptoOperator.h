#pragma once
// Encrypts and decrypts message payloads with the session key the server hands out at logon,
// through the crypto provider, a shared object loaded once per process and called by its
// CryptoSPI entry points. Never throws: failures are logged and reported as false.

#include "Platform/Crypto/CryptoProvider.h"
#include "Platform/Rtl/Strings.h"

#include <functional>

struct TConnectionInformation;
class TCertificateOperator;

namespace transport {

// Where the operators read their settings: a value of the current user's key (straight from the
// registry, or through the settings cache), and the provider library's path from the local
// machine's provider key.
struct OperatorSettings {
  std::function<String(const String& name, bool useCache)> read;
  std::function<String()> providerImagePath;
};

// What log lines name a session by: a short digest, never the session id itself, which is the
// only credential a request carries.
String SessionTag(const String& sessionId);

// The shared-object name of a provider library named as on the original platform:
// "CPTumar.dll" -> "libCPTumar.so".
AnsiString SharedObjectName(const AnsiString& libraryName);

inline constexpr const char* kTumarKeyAlgorithm = "1.3.6.1.4.1.6801.1.8.8";
inline constexpr const char* kTumarKeyAlgorithmOld = "1.3.6.1.4.1.6801.1.4.4";

}  // namespace transport

class TCryptoOperator {
 public:
  explicit TCryptoOperator(transport::OperatorSettings settings);
  ~TCryptoOperator();
  TCryptoOperator(const TCryptoOperator&) = delete;
  TCryptoOperator& operator=(const TCryptoOperator&) = delete;

  bool LoadCSP(const AnsiString& keyAlgorithmOid);
  bool StartSession(TConnectionInformation* session, TCertificateOperator* certificates, const AnsiString& keyBlob);
  bool OpenContainer(TConnectionInformation* session);
  void CloseContainer(TConnectionInformation* session);
  bool Encrypt(const AnsiString& input, AnsiString& output, TConnectionInformation* session, bool wait);
  bool Decrypt(const AnsiString& input, AnsiString& output, TConnectionInformation* session, bool wait);

  // Whether the process has a provider loaded and bound.
  static bool IsProviderLoaded();

  cryptospi::HCRYPTPROV LastProvider = 0;
  AnsiString Profile;

 private:
  bool Crypt(bool encrypt, const AnsiString& input, AnsiString& output, TConnectionInformation* session, bool wait);

  transport::OperatorSettings settings_;
};
