#include "Transport/CryptoOperator.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/DateUtils.h"
#include "Platform/Vcl/Forms.h"
#include "Transport/CertificateOperator.h"
#include "Transport/ConnectionInformation.h"
#include "Utils/Log/Log.h"
#include "Utils/Metadata/SystemSettings.h"
#include "Utils/Text/TextUtils.h"
#include "Utils/Log/Trace.h"

#include <openssl/evp.h>

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>

using namespace cryptospi;

namespace transport {

OperatorSettings SystemOperatorSettings() {
  return {[](const String& name, bool useCache) {
            return SystemSettings ? SystemSettings->Read(name, useCache) : String();
          },
          [] {
            // A short-lived object on the local machine's key, read once.
            TSystemSettings machine(HKEY_LOCAL_MACHINE, kTumarProviderKey);
            return machine.ReadCached(u"Image Path");
          }};
}

String SessionTag(const String& sessionId) {
  if (sessionId.empty()) return String();
  const std::string bytes = rtl::StringToUtf8(sessionId);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return u"s:?";
  static const char16_t* hex = u"0123456789abcdef";
  String tag = u"s:";
  for (int i = 0; i < 4; ++i) {
    tag += hex[digest[i] >> 4];
    tag += hex[digest[i] & 15];
  }
  return tag;
}

AnsiString SharedObjectName(const AnsiString& libraryName) {
  AnsiString base = libraryName;
  if (base.size() > 4 && LowerCase(base.substr(base.size() - 4)) == ".dll") base.resize(base.size() - 4);
  return "lib" + base + ".so";
}

}  // namespace transport

namespace {

const String kLogTitle = u"sl";
constexpr std::size_t kSpare = 1024;

// The one provider of the process.
struct Provider {
  std::mutex loadLock;
  void* module = nullptr;
  void* entries[20] = {};
  PCPGetLastError getLastError = nullptr;

  PCPAcquireContext AcquireContext() const { return reinterpret_cast<PCPAcquireContext>(entries[0]); }
  PCPReleaseContext ReleaseContext() const { return reinterpret_cast<PCPReleaseContext>(entries[1]); }
  PCPGetUserKey GetUserKey() const { return reinterpret_cast<PCPGetUserKey>(entries[9]); }
  PCPImportKey ImportKey() const { return reinterpret_cast<PCPImportKey>(entries[11]); }
  PCPDecrypt Decrypt() const { return reinterpret_cast<PCPDecrypt>(entries[12]); }
  PCPEncrypt Encrypt() const { return reinterpret_cast<PCPEncrypt>(entries[13]); }
  DWORD LastError() const { return getLastError ? getLastError() : static_cast<DWORD>(errno); }
  void Unload() {
    if (module) dlclose(module);
    module = nullptr;
    for (auto& e : entries) e = nullptr;
    getLastError = nullptr;
  }
};

Provider& TheProvider() {
  static Provider provider;
  return provider;
}

// Guards the sessions' provider and key handles: cipher calls read them shared, opening and
// closing a container change them alone, so a context is never released under a call in flight.
std::shared_mutex& HandlesLock() {
  static std::shared_mutex lock;
  return lock;
}

// Guards the busy flags of the optional wait protocol.
std::mutex& BusyLock() {
  static std::mutex lock;
  return lock;
}

String TimeText() { return FormatDateTime(u"dd.mm.yy hh:nn:ss", Now()); }

String Context(const TConnectionInformation* session) {
  return session ? transport::SessionTag(session->SessionId) : String();
}

void LogError(const TConnectionInformation* session, const String& text) {
  WriteLog(kLogTitle, text, llError, Context(session));
}

// Marks the calling thread as inside a provider call for the call's duration.
class InsideProviderCall {
 public:
  InsideProviderCall() { SetInsideEncryption(1); }
  ~InsideProviderCall() { SetInsideEncryption(0); }
  InsideProviderCall(const InsideProviderCall&) = delete;
  InsideProviderCall& operator=(const InsideProviderCall&) = delete;
};

}  // namespace

TCryptoOperator::TCryptoOperator(transport::OperatorSettings settings) : settings_(std::move(settings)) {
  try {
    if (settings_.read) Profile = rtl::StringToAnsi(settings_.read(u"TUMAR_PROFILE", false));
  } catch (...) {
    Profile.clear();
  }
}

TCryptoOperator::~TCryptoOperator() {
  try {
    Beep();
  } catch (...) {
  }
  Provider& provider = TheProvider();
  std::lock_guard lock(provider.loadLock);
  if (!provider.module) return;
  if (LastProvider) provider.ReleaseContext()(LastProvider, 0);
  provider.Unload();
}

bool TCryptoOperator::IsProviderLoaded() {
  Provider& provider = TheProvider();
  std::lock_guard lock(provider.loadLock);
  return provider.module != nullptr;
}

bool TCryptoOperator::LoadCSP(const AnsiString& keyAlgorithmOid) {
  String imagePath;
  try {
    if (settings_.providerImagePath) imagePath = settings_.providerImagePath();
  } catch (...) {
    imagePath.clear();
  }
  Provider& provider = TheProvider();
  std::lock_guard lock(provider.loadLock);
  if (provider.module) return true;

  const String trace = u"TCryptoOperator::LoadCSP cs = new TCriticalSection()";
  TraceStart(trace);
  if (keyAlgorithmOid == transport::kTumarKeyAlgorithm) {
    WriteLog(kLogTitle, u" Загружается CPTumar.dll 4 " + imagePath, llDebug);
    // An empty path would name the program itself.
    if (!imagePath.empty()) provider.module = dlopen(rtl::StringToUtf8(imagePath).c_str(), RTLD_NOW | RTLD_LOCAL);
  } else if (keyAlgorithmOid == transport::kTumarKeyAlgorithmOld) {
    WriteLog(kLogTitle, u" Загружается CPTumar.dll 3", llDebug);
    provider.module = dlopen(transport::SharedObjectName("CPTumar.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (!provider.module) {
    WriteLog(kLogTitle, u" CPTumar.dll не загрузилась", llError);
    TraceStop(trace + u" error");
    return false;
  }
  for (int i = 0; i < 20; ++i) {
    provider.entries[i] = dlsym(provider.module, kEntryPointNames[i]);
    if (!provider.entries[i]) {
      WriteLog(kLogTitle,
               TimeText() + u"в CPTumar.dll не загрузилась функция " + rtl::Utf8ToString(kEntryPointNames[i]),
               llError);
      provider.Unload();
      TraceStop(trace);
      return false;
    }
  }
  provider.getLastError = reinterpret_cast<PCPGetLastError>(dlsym(provider.module, kLastErrorGetter));
  TraceStop(trace);
  return true;
}

bool TCryptoOperator::StartSession(TConnectionInformation* session, TCertificateOperator* certificates,
                                   const AnsiString& keyBlob) {
  if (!session || !certificates || session->ConnectType != 0) return false;
  if (!LoadCSP(certificates->KeyExchangeAlgId)) return false;
  const String subject = session->AllowedSerials.empty() ? session->Certificate : String();
  CertificatePtr certificate =
      certificates->FindCertificate(subject, certificates->KeyExchangeAlgId, &session->CertSerial, session);
  if (!certificate) return false;
  if (!OpenContainer(session)) return false;
  std::unique_lock handles(HandlesLock());
  LastProvider = session->Provider;

  Provider& provider = TheProvider();
  HCRYPTKEY userKey = 0;
  if (!provider.GetUserKey()(session->Provider, AT_KEYEXCHANGE, &userKey)) {
    LogError(session, TimeText() + u" ошибка CPGetUserKey " + IntToStr(provider.LastError()));
    return false;
  }
  if (keyBlob.size() > std::numeric_limits<DWORD>::max() ||
      !provider.ImportKey()(session->Provider, reinterpret_cast<const BYTE*>(keyBlob.data()),
                            static_cast<DWORD>(keyBlob.size()), userKey, 0, &session->SessionKey)) {
    LogError(session, TimeText() + u" ошибка " + IntToStr(provider.LastError()) +
                          u" CPImportKey открытого ключа пользователя " + session->ConnectName);
    return false;
  }
  return true;
}

bool TCryptoOperator::OpenContainer(TConnectionInformation* session) {
  if (!session || session->ConnectType != 0) return false;
  if (session->Provider) CloseContainer(session);
  if (Profile.empty()) Profile = "profile://" + rtl::StringToAnsi(session->ConnectName);
  Provider& provider = TheProvider();
  const String profileText = rtl::AnsiToString(Profile);
  try {
    if (!provider.module) throw std::runtime_error("no provider");
    HCRYPTPROV handle = 0;
    if (provider.AcquireContext()(&handle, Profile.c_str(), 0, nullptr)) {
      std::unique_lock handles(HandlesLock());
      session->Provider = handle;
    } else {
      LogError(session, TimeText() + u" ошибка " + IntToStr(provider.LastError()) + u" CPAcquireContext контейнера " +
                            profileText);
    }
  } catch (...) {
    LogError(session, TimeText() + u" Неопознанная ошибка  CPAcquireContext контейнера " + profileText);
  }
  std::shared_lock handles(HandlesLock());
  return session->Provider != 0;
}

void TCryptoOperator::CloseContainer(TConnectionInformation* session) {
  if (!session) return;
  Provider& provider = TheProvider();
  if (!provider.module) return;
  // Waits for the calls in flight on this or any session.
  std::unique_lock handles(HandlesLock());
  if (!session->Provider) return;
  try {
    provider.ReleaseContext()(session->Provider, 0);
    // The provider frees the context's keys with it.
    if (LastProvider == session->Provider) LastProvider = 0;
    session->Provider = 0;
    session->SessionKey = 0;
  } catch (...) {
  }
}

bool TCryptoOperator::Encrypt(const AnsiString& input, AnsiString& output, TConnectionInformation* session, bool wait) {
  return Crypt(true, input, output, session, wait);
}

bool TCryptoOperator::Decrypt(const AnsiString& input, AnsiString& output, TConnectionInformation* session, bool wait) {
  return Crypt(false, input, output, session, wait);
}

bool TCryptoOperator::Crypt(bool encrypt, const AnsiString& input, AnsiString& output, TConnectionInformation* session,
                            bool wait) {
  // Only an unprotected session sends its "encrypted" data as it is.
  if (!session || session->ConnectType != 0) {
    output = input;
    return true;
  }
  // Every message passes here: the trace names are made once.
  struct Names {
    String call, whole, acquire, acquireTaken, acquireBusy, provider, providerFailed;
  };
  static const Names encryptNames{u"CPEncrypt",
                                  u"TCryptoOperator::Encrypt TCriticalSection* cs",
                                  u"TCryptoOperator::Encrypt cs->Acquire",
                                  u"TCryptoOperator::Encrypt cs->Acquire",
                                  u"TCryptoOperator::Encrypt cs->Acquire",
                                  u"TCryptoOperator::Encrypt CPEncrypt",
                                  u"TCryptoOperator::Encrypt CPEncrypt 1"};
  static const Names decryptNames{u"CPDecrypt",
                                  u"TCryptoOperator::Decrypt TCriticalSection* cs",
                                  u"TCryptoOperator::Decrypt cs->Acquire",
                                  u"TCryptoOperator::Decrypt cs->Acquire 1",
                                  u"TCryptoOperator::Decrypt cs->Acquire 2",
                                  u"TCryptoOperator::Decrypt CPDecrypt",
                                  u"TCryptoOperator::Decrypt CPDecrypt 1"};
  const Names& names = encrypt ? encryptNames : decryptNames;
  const String& call = names.call;
  Provider& provider = TheProvider();
  std::shared_lock handles(HandlesLock());
  if (session->Provider == 0) {
    // The key context is gone (closed, or never opened): nothing leaves in the clear.
    LogError(session, TimeText() + u" нет контекста ключей для " + call + u" пользователя " + session->ConnectName);
    return false;
  }
  if (input.size() > std::numeric_limits<DWORD>::max() - kSpare || !provider.module) {
    LogError(session, TimeText() + u" ошибка " + IntToStr(NTE_BAD_LEN) + u" " + call + u" для пользователя " +
                          session->ConnectName);
    return false;
  }

  // One copy in: the buffer becomes the output, grown by the provider within its spare bytes.
  AnsiString buffer;
  buffer.reserve(input.size() + kSpare);
  buffer.assign(input);
  buffer.resize(input.size() + kSpare);
  TraceStart(names.whole);

  bool tookBusy = false;
  if (wait) {
    for (;;) {
      TraceStart(names.acquire);
      bool busy;
      {
        std::lock_guard lock(BusyLock());
        busy = session->Busy;
        if (!busy) session->Busy = tookBusy = true;
      }
      TraceStop(busy ? names.acquireBusy : names.acquireTaken);
      if (!busy) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  DWORD length = static_cast<DWORD>(input.size());
  BOOL ok = 0;
  TraceStart(names.provider);
  {
    InsideProviderCall mark;
    auto* data = reinterpret_cast<BYTE*>(buffer.data());
    ok = encrypt ? provider.Encrypt()(session->Provider, session->SessionKey, 0, 1, 0, data, &length,
                                      static_cast<DWORD>(buffer.size()))
                 : provider.Decrypt()(session->Provider, session->SessionKey, 0, 1, 0, data, &length);
  }
  if (!ok || length > buffer.size()) {
    LogError(session, TimeText() + u" ошибка " + IntToStr(provider.LastError()) + u" " + call +
                          u" для пользователя " + session->ConnectName);
    TraceStop(names.providerFailed);
  } else {
    buffer.resize(length);
    output = std::move(buffer);
    TraceStop(names.provider);
  }
  TraceStop(names.whole);
  if (tookBusy) {
    std::lock_guard lock(BusyLock());
    session->Busy = false;
  }
  return ok && length <= input.size() + kSpare;
}
