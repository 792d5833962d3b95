#include "server/LogonService.h"

#include "server/ServerDouble.h"

#include "server/db/DataSets.h"
#include "server/db/QueryError.h"
#include "server/db/Users.h"
#include "server/db/Version.h"

#include "Platform/Rtl/Clock.h"
#include "Platform/Rtl/SysUtils.h"
#include "Utils/Data/MemData.h"
#include "Utils/Packet/Packer.h"
#include "Utils/Text/TextUtils.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <initializer_list>
#include <stdexcept>

namespace server {
namespace {

// A request the server does not take: sent back as the server's own error.
class EBadRequest : public Exception {
 public:
  using Exception::Exception;
};

constexpr int kBadRequestCode = 999;

// The request's packet; raises when its data are none.
TPacker& PacketOf(ParsedRequest& request, const char* operation) {
  TPacker* packet = request.Packet();
  if (!packet) throw EBadRequest(rtl::Utf8ToString(operation) + u": данные не являются пакетом");
  return *packet;
}

struct Key {
  const char16_t* name;
  int type;
  bool optional = false;
};

// The keys must be there with their types, in this order (optional ones may be left out).
void CheckKeys(ParsedRequest& request, std::initializer_list<Key> keys, const char* operation) {
  TPacker& packet = PacketOf(request, operation);
  const std::string& text = *request.PacketText();
  std::size_t last = 0;
  for (const Key& key : keys) {
    const TPackerParameter* p = packet.FindParameter(key.name);
    if (p == nullptr) {
      if (key.optional) continue;
      throw EBadRequest(rtl::Utf8ToString(operation) + u": нет ключа " + key.name);
    }
    // A blob is written as a text of bytes in one form of the packet and as a blob in the other.
    const bool blobMatches = key.type == utils::kPackerBlob && p->Type == utils::kPackerString;
    if (p->Type != key.type && !blobMatches)
      throw EBadRequest(rtl::Utf8ToString(operation) + u": ключ " + key.name + u" не типа " + TPacker::TypeName(key.type));
    const std::size_t at = text.find("Name='" + rtl::StringToUtf8(UpperCase(String(key.name))) + "'");
    if (at == std::string::npos || at < last)
      throw EBadRequest(rtl::Utf8ToString(operation) + u": ключ " + key.name + u" не на своем месте");
    last = at;
  }
}

void RequireNoSession(const ParsedRequest& request, const char* operation) {
  if (!request.sessionId.empty()) throw EBadRequest(rtl::Utf8ToString(operation) + u": заголовок должен быть пустым");
}

void RequireEncrypted(const ParsedRequest& request, const char* operation) {
  if (!request.encrypted) throw EBadRequest(rtl::Utf8ToString(operation) + u": запрос должен быть зашифрован");
}

void RequirePlain(const ParsedRequest& request, const char* operation) {
  if (request.encrypted || request.compressed)
    throw EBadRequest(rtl::Utf8ToString(operation) + u": запрос не шифруется и не сжимается");
}

// The upper-case hexadecimal serial of a certificate (DER or PEM), without leading zeros.
std::string SerialHexOf(const std::string& certificate) {
  X509* x509 = nullptr;
  if (!certificate.empty() && certificate[0] == 0x30) {
    const auto* p = reinterpret_cast<const unsigned char*>(certificate.data());
    x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
  } else {
    BIO* bio = BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size()));
    x509 = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
  }
  if (x509 == nullptr) throw std::runtime_error("not a certificate");
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get_serialNumber(x509), nullptr);
  char* hex = bn ? BN_bn2hex(bn) : nullptr;
  std::string text = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(bn);
  X509_free(x509);
  return text;
}

std::string WithoutLeadingZeros(std::string hex) {
  const std::size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? std::string() : hex.substr(first);
}

String Utf8(const std::string& text) { return rtl::Utf8ToString(text); }

}  // namespace

LogonService::LogonService(serverdb::Database& db, LogonSettings settings) : db_(db), settings_(std::move(settings)) {}
LogonService::~LogonService() = default;

TDateTime LogonService::Now() const { return settings_.now ? settings_.now() : ::Now(); }

bool LogonService::Protected(const std::string& sessionId) { return KeyFor(sessionId) != nullptr; }

void LogonService::AttachKey(const std::string& sessionId, std::shared_ptr<SessionCrypto> key) {
  if (server_ != nullptr) {
    server_->AttachSession(sessionId, std::move(key));
    return;
  }
  std::lock_guard lock(keysMutex_);
  if (key)
    keys_[sessionId] = std::move(key);
  else
    keys_.erase(sessionId);
}

std::shared_ptr<SessionCrypto> LogonService::KeyFor(const std::string& sessionId) {
  if (server_ != nullptr) return server_->SessionKey(sessionId);
  std::lock_guard lock(keysMutex_);
  const auto it = keys_.find(sessionId);
  return it == keys_.end() ? nullptr : it->second;
}

const std::vector<LogonService::Entry>& LogonService::Entries() {
  static const std::vector<Entry> entries = {
      {Service::ConnectionManager, "Connect", &LogonService::Connect},
      {Service::ConnectionManager, "ConnectContinue", &LogonService::ConnectContinue},
      {Service::ConnectionManager, "GetVersionInformation", &LogonService::VersionInformation},
      {Service::ConnectionManager, "GetConnectionInformation", &LogonService::ConnectionInformation},
      {Service::ConnectionManager, "SetUserPassword", &LogonService::UserPassword},
      {Service::ConnectionManager, "GetSystemDelimiter", &LogonService::SystemDelimiter},
      {Service::ConnectionManager, "GetNewVersion", &LogonService::NewVersion},
      {Service::ConnectionManager, "Disconnect", &LogonService::Disconnect},
      {Service::Directories, "GetMessages", &LogonService::Messages},
  };
  return entries;
}

const LogonService::Operation* LogonService::Find(const Request& request) const {
  for (const Entry& e : Entries())
    if (e.service == request.service && request.operation == e.name) return &e.operation;
  return nullptr;
}

std::optional<Answer> LogonService::Respond(const Request& request) {
  const Operation* operation = Find(request);
  if (operation == nullptr) return std::nullopt;
  if (!request.message) return Answer::Raise({RemoteError::Kind::Unknown, kChecksumAnswerCode, "CRC: no message"});
  try {
    const Message& message = *request.message;
    const auto marks = SplitHeader(message.Header, message.Compressed, message.Encrypted);
    ParsedRequest parsed = OpenRequest(request.service, request.operation, message,
                                       marks ? KeyFor(marks->session) : nullptr, kMaxInflatedSize);
    Reply reply = Wrap(*operation)(parsed);
    return Answer::Reply(SealReply(parsed, std::move(reply)));
  } catch (const RemoteError& error) {
    return Answer::Raise(error);
  }
}

Handler LogonService::Wrap(Operation operation) {
  return [this, operation](ParsedRequest& request) -> Reply {
    try {
      std::lock_guard lock(mutex_);
      // No reply of these operations is compressed: the client would not read it.
      return Reply{(this->*operation)(request), false};
    } catch (const serverdb::ESecurityRefusal& e) {
      throw RemoteError{RemoteError::Kind::Security, e.Code(), rtl::StringToUtf8(e.Message()), 0};
    } catch (const EBadRequest& e) {
      throw RemoteError{RemoteError::Kind::Unknown, kBadRequestCode, rtl::StringToUtf8(e.Message()), 0};
    } catch (const RemoteError&) {
      throw;
    } catch (const std::exception& e) {
      throw RemoteError{RemoteError::Kind::Unknown, kBadRequestCode, e.what(), 0};
    }
  };
}

void LogonService::Register(ServerDouble& server) {
  server_ = &server;
  for (const Entry& e : Entries()) server.Handle(e.service, e.name, Wrap(e.operation));
}

std::string LogonService::Connect(ParsedRequest& r) {
  RequirePlain(r, "Connect");
  RequireNoSession(r, "Connect");
  CheckKeys(r,
            {{u"ConnectName", utils::kPackerString},
             {u"ConnectType", utils::kPackerInteger},
             {u"Language", utils::kPackerInteger},
             {u"Address", utils::kPackerString},
             {u"MacAddress", utils::kPackerString},
             {u"SystemDelimiter", utils::kPackerInteger}},
            "Connect");
  TPacker& packet = *r.Packet();
  if (packet.GetInteger(u"ConnectType") != 0) throw EBadRequest(u"Connect: ConnectType должен быть 0");
  serverdb::ConnectRequest request;
  request.connectName = packet.GetString(u"ConnectName");
  const int kind = settings_.connectTypeOf ? settings_.connectTypeOf(request.connectName) : 3;
  request.connectType = kind;
  request.language = IntToStr(packet.GetInteger(u"Language"));
  request.address = packet.GetString(u"Address");
  request.macAddress = packet.GetString(u"MacAddress");
  if (const int delimiter = packet.GetInteger(u"SystemDelimiter"); delimiter > 0) request.delimiterId = delimiter;
  const std::string pin = serverdb::OpenSession(db_, request, Now());
  kinds_[pin] = kind;

  AnsiString answerText;
  TPacker answer(&answerText);
  answer.AddString(u"PIN", Utf8(pin));
  if (!settings_.certificateSubject.empty()) answer.AddString(u"Certificate", settings_.certificateSubject);
  if (!settings_.allowedSerials.empty()) answer.AddString(u"AllowedSerials", settings_.allowedSerials);
  answer.AddInteger(u"ConnectType", kind);
  return answer.GetPacket();
}

std::string LogonService::ConnectContinue(ParsedRequest& r) {
  RequirePlain(r, "ConnectContinue");
  const std::string pin = r.sessionId;
  CheckKeys(r,
            {{u"Parameter", utils::kPackerString},
             {u"Parameter2", utils::kPackerString},
             {u"Step", utils::kPackerInteger},
             {u"CertSerial", utils::kPackerBlob},
             {u"CertSerialHex", utils::kPackerString},
             {u"Client_Version", utils::kPackerString},
             {u"Client_Version_Date", utils::kPackerDateTime}},
            "ConnectContinue");
  TPacker& packet = *r.Packet();
  if (packet.GetInteger(u"Step") != 1) throw EBadRequest(u"ConnectContinue: Step должен быть 1");
  const auto kind = kinds_.find(pin);
  const int connectType = kind == kinds_.end() ? 3 : kind->second;
  const serverdb::SessionInfo session =
      serverdb::AuthenticateSession(db_, pin, packet.GetString(u"Parameter"), packet.GetString(u"Parameter2"), Now());

  AnsiString answerText;
  TPacker answer(&answerText);
  if (connectType == 0 || connectType == 2) {
    const std::string certificate = settings_.certificateOf ? settings_.certificateOf(session.connectName) : "";
    const std::string expected = certificate.empty() ? std::string() : WithoutLeadingZeros(SerialHexOf(certificate));
    const std::string sent = WithoutLeadingZeros(rtl::StringToUtf8(packet.GetString(u"CertSerialHex")));
    if (expected.empty() || sent != expected) {
      serverdb::CloseSession(db_, pin, Now());
      throw serverdb::ESecurityRefusal(serverdb::kWrongPassword, u"Сертификат не подходит");
    }
    if (connectType == 0) {
      std::string blob;
      std::shared_ptr<SessionCrypto> key = SessionCrypto::ForCertificate(certificate, blob);
      AttachKey(pin, std::move(key));
      answer.AddBlob(u"Result", blob);
    }
  }
  if (!answer.Exists(u"Result")) answer.AddBlob(u"Result", RawByteString());
  answer.AddString(u"message", String());
  return answer.GetPacket();
}

std::string LogonService::VersionInformation(ParsedRequest& r) {
  RequirePlain(r, "GetVersionInformation");
  serverdb::RequireSession(db_, r.sessionId);
  CheckKeys(r, {{u"Client_Version", utils::kPackerString}, {u"Client_Version_Date", utils::kPackerDateTime}},
            "GetVersionInformation");
  const auto version = serverdb::GetServerVersion(db_);
  AnsiString answerText;
  TPacker answer(&answerText);
  // Without a version of its own the server offers the client's: no update.
  const String offered = version ? version->version : r.Packet()->GetString(u"Client_Version");
  answer.AddString(u"Version", offered);
  if (version && !settings_.installerUrl.empty()) {
    answer.AddString(u"FileName", settings_.installerFileName);
    answer.AddString(u"Url", settings_.installerUrl);
    answer.AddString(u"login", String());
    answer.AddString(u"pass", String());
  }
  return answer.GetPacket();
}

std::string LogonService::ConnectionInformation(ParsedRequest& r) {
  RequirePlain(r, "GetConnectionInformation");
  CheckKeys(r, {{u"Client_Version", utils::kPackerString}, {u"Client_Version_Date", utils::kPackerDateTime}},
            "GetConnectionInformation");
  const serverdb::ConnectionInformation info = serverdb::GetConnectionInformation(db_, r.sessionId);
  AnsiString answerText;
  TPacker answer(&answerText);
  answer.AddInteger(u"SiteAdministrator", info.siteAdministrator ? 1 : 0);
  answer.AddInteger(u"SystemAdministrator", info.systemAdministrator ? 1 : 0);
  answer.AddDouble(u"SiteID", static_cast<double>(info.siteId.value_or(0)));
  answer.AddDouble(u"BranchID", static_cast<double>(info.branchId.value_or(0)));
  answer.AddDouble(u"UserID", static_cast<double>(info.userId));
  answer.AddDouble(u"SystemDelimiterID", static_cast<double>(info.delimiterId.value_or(0)));
  return answer.GetPacket();
}

std::string LogonService::UserPassword(ParsedRequest& r) {
  RequireEncrypted(r, "SetUserPassword");
  const std::int64_t caller = serverdb::RequireSession(db_, r.sessionId).userId;
  CheckKeys(r,
            {{u"User_ID", utils::kPackerDouble},
             {u"Distinguished_Name", utils::kPackerString},
             {u"Password", utils::kPackerString},
             {u"Old_Password", utils::kPackerString, true}},
            "SetUserPassword");
  TPacker& packet = *r.Packet();
  const String name = packet.GetString(u"Distinguished_Name");
  const String password = packet.GetString(u"Password");
  try {
    serverdb::SetUserPassword(db_, caller, serverdb::WholeNumber(packet.GetDouble(u"User_ID"), "User_ID"), name, password,
                              packet.Exists(u"Old_Password") ? packet.GetString(u"Old_Password") : String());
  } catch (const serverdb::ESecurityRefusal& e) {
    // The logon's own change: ConnectContinue has set the new password already.
    const auto own = serverdb::FindUser(db_, name);
    if (e.Code() != serverdb::kWrongPassword || !own || *own != caller) throw;
    serverdb::CheckPassword(db_, name, password, String(), Now());
  }
  return std::string();
}

std::string LogonService::SystemDelimiter(ParsedRequest& r) {
  RequirePlain(r, "GetSystemDelimiter");
  RequireNoSession(r, "GetSystemDelimiter");
  // The user name as plain bytes of the system code page, not a packet.
  const String name = rtl::AnsiToString(r.data);
  auto table = serverdb::MakeDataSet({{"System_Delimiter_ID", serverdb::Kind::Float, 0},
                                      {"System_Delimiter", serverdb::Kind::String, 255}});
  for (const serverdb::Delimiter& d : serverdb::UserDelimiters(db_, name)) {
    table->Append();
    table->FieldByName(u"System_Delimiter_ID")->SetAsFloat(static_cast<double>(d.id));
    table->FieldByName(u"System_Delimiter")->SetAsString(d.name);
    table->Post();
  }
  AnsiString answerText;
  TPacker answer(&answerText);
  serverdb::PutDataSet(answer, *table, 0);
  return answer.GetPacket();
}

std::string LogonService::NewVersion(ParsedRequest& r) {
  RequirePlain(r, "GetNewVersion");
  RequireNoSession(r, "GetNewVersion");
  CheckKeys(r,
            {{u"File_Date", utils::kPackerDateTime},
             {u"File_Name", utils::kPackerString},
             {u"File_Version", utils::kPackerString}},
            "GetNewVersion");
  TPacker& packet = *r.Packet();
  const auto version = serverdb::GetServerVersion(db_);
  if (!version || CompareVersionText(packet.GetString(u"File_Version"), version->version) >= 0) return std::string();
  const String fileName = packet.GetString(u"File_Name");
  for (const serverdb::ProgramFile& file : serverdb::GetProgramFiles(db_)) {
    if (file.fileName != fileName || file.body.empty()) continue;
    AnsiString answerText;
    TPacker answer(&answerText);
    answer.AddBlob(u"File_Buffer", file.body);
    answer.AddDateTime(u"File_Date", version->date.value_or(Now()));
    return answer.GetPacket();
  }
  return std::string();
}

std::string LogonService::Disconnect(ParsedRequest& r) {
  RequireEncrypted(r, "Disconnect");
  // An unknown or closed session has nothing to close.
  try {
    serverdb::RequireSession(db_, r.sessionId);
  } catch (const serverdb::ESecurityRefusal&) {
    return std::string();
  }
  if (r.data != r.sessionId) throw EBadRequest(u"Disconnect: данные не совпадают с сеансом");
  serverdb::CloseSession(db_, r.sessionId, Now());
  AttachKey(r.sessionId, nullptr);
  kinds_.erase(r.sessionId);
  return std::string();
}

std::string LogonService::Messages(ParsedRequest& r) {
  RequirePlain(r, "GetMessages");
  RequireNoSession(r, "GetMessages");
  if (!r.data.empty()) throw EBadRequest(u"GetMessages: данные должны быть пустыми");
  serverdb::Statement messageRows(
      db_, "SELECT MESSAGE_ID, MESSAGE FROM MESSAGES WHERE LANG_SUPPORTED_ID = 1 ORDER BY MESSAGE_ID");
  auto messages = serverdb::ReadDataSet(
      messageRows, {{"Message_ID", serverdb::Kind::Float, 0}, {"Message", serverdb::Kind::String, 2000}});
  serverdb::Statement languageRows(db_, "SELECT LANG_SUPPORTED_ID, CAPTION FROM LANG_SUPPORTED ORDER BY LANG_SUPPORTED_ID");
  auto languages = serverdb::ReadDataSet(
      languageRows, {{"LANG_SUPPORTED_ID", serverdb::Kind::Float, 0}, {"Caption", serverdb::Kind::String, 100}});
  AnsiString answerText;
  TPacker answer(&answerText);
  answer.AutoUpdate = false;
  serverdb::PutDataSet(answer, *messages, 0);
  serverdb::PutDataSet(answer, *languages, 1);
  answer.AddString(u"SERVER_NAME", settings_.serverName);
  return answer.GetPacket();
}

}  // namespace server
