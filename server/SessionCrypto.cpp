#include "server/SessionCrypto.h"

#include "Platform/Crypto/SessionCipher.h"
#include "Utils/Packet/Compression.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <initializer_list>
#include <stdexcept>

namespace server {

namespace {

// The mark and its number at the end of text; empty when it is not there as a whole.
std::optional<std::uint32_t> TakeMark(std::string_view& text, std::string_view mark) {
  const std::size_t at = text.rfind(mark);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(at + mark.size());
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // No sign and no leading zeros, as the client writes them.
  if (value > 0xFFFFFFFFu || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  text = text.substr(0, at);
  return static_cast<std::uint32_t>(value);
}

std::string ToDer(std::string_view certificate) {
  if (!certificate.empty() && certificate[0] == 0x30) return std::string(certificate);
  BIO* bio = BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size()));
  X509* x509 = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (!x509) throw std::runtime_error("not a certificate");
  std::string der(static_cast<std::size_t>(std::max(i2d_X509(x509, nullptr), 0)), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(x509, &p);
  X509_free(x509);
  return der;
}

}  // namespace

std::optional<HeaderMarks> SplitHeader(std::string_view header, bool compressed, bool encrypted) {
  HeaderMarks marks;
  if (encrypted && !(marks.encryptCrc = TakeMark(header, "|t"))) return std::nullopt;
  if (compressed && !(marks.compressCrc = TakeMark(header, "|z"))) return std::nullopt;
  marks.session = std::string(header);
  return marks;
}

SessionCrypto::SessionCrypto(std::unique_ptr<crypto::SessionCipher> cipher) : cipher_(std::move(cipher)) {}
SessionCrypto::~SessionCrypto() = default;

std::unique_ptr<SessionCrypto> SessionCrypto::ForCertificate(std::string_view certificate, std::string& blob) {
  crypto::PkeyPtr key = crypto::RsaKeyFromCertificateDer(ToDer(certificate));
  if (!key) throw std::runtime_error("the certificate holds no RSA key");
  crypto::SessionKey sessionKey = crypto::RandomSessionKey();
  blob = crypto::WrapSessionKey(key.get(), sessionKey);
  auto cipher = std::make_unique<crypto::SessionCipher>(sessionKey);
  sessionKey.fill(0);
  return std::unique_ptr<SessionCrypto>(new SessionCrypto(std::move(cipher)));
}

std::string SessionCrypto::Encrypt(std::string_view plain) { return cipher_->Encrypt(plain); }

std::optional<std::string> SessionCrypto::Decrypt(std::string_view message) { return cipher_->Decrypt(message); }

bool SentPlain(Service service, std::string_view operation) {
  auto in = [operation](std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
      if (name == operation) return true;
    return false;
  };
  switch (service) {
    case Service::ConnectionManager: return !in({"SetUserPassword", "Disconnect"});
    case Service::Directories: return !in({"SetDirectoryItems", "DelDirectoryItem"});
    case Service::Dynoforms: return false;
    case Service::Lumar: return in({"GetOwnerPassword"});
    case Service::ASManage: return in({"GetConnectedUsers"});
    // No request of the report service is encrypted by the client yet.
    case Service::Reports: return true;
  }
  return false;
}

bool OpenRequest(const Message& request, SessionCrypto* session, std::string& payload, std::string& error) {
  const auto marks = SplitHeader(request.Header, request.Compressed, request.Encrypted);
  if (!marks) {
    error = "header marks do not read";
    return false;
  }
  payload.assign(request.Data.begin(), request.Data.end());
  if (request.Encrypted) {
    if (session) {
      auto plain = session->Decrypt(payload);
      if (!plain) {
        error = "data do not decrypt";
        return false;
      }
      payload = std::move(*plain);
    }
    if (*marks->encryptCrc != 0 && StringAdler32(payload) != *marks->encryptCrc) {
      error = "encryption checksum differs";
      return false;
    }
  }
  if (request.Compressed) {
    try {
      payload = DecompressAnsiString(payload);
    } catch (const std::exception& e) {
      error = std::string("data do not inflate: ") + e.what();
      return false;
    }
    if (*marks->compressCrc != 0 && StringAdler32(payload) != *marks->compressCrc) {
      error = "compression checksum differs";
      return false;
    }
  }
  return true;
}

Message SealReply(std::string payload, bool compress, SessionCrypto* session) {
  Message reply;
  if (compress) {
    reply.OriginalLength = static_cast<std::int64_t>(payload.size());
    payload = CompressAnsiString(payload);
    reply.Compressed = true;
  }
  if (session) {
    payload = session->Encrypt(payload);
    reply.Encrypted = true;
  }
  reply.Data.assign(payload.begin(), payload.end());
  return reply;
}

}  // namespace server
