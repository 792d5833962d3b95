#pragma once
// The server's side of a protected session and of the request envelope: a session key made for a
// user's certificate and handed out as the provider's blob, message encryption with it, and the
// reading of a request's header marks and transforms.

#include "server/Message.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace crypto {
class SessionCipher;
}

namespace server {

// A request header: the session text, then "|z" and the checksum when compressed, then "|t" and
// the checksum when marked encrypted.
struct HeaderMarks {
  std::string session;
  std::optional<std::uint32_t> compressCrc;
  std::optional<std::uint32_t> encryptCrc;
};

// Splits a header by the message's flags: each set flag needs its mark, in that order, at the end.
// Empty when the header does not split so (a missing mark, no digits, a number past 32 bits).
std::optional<HeaderMarks> SplitHeader(std::string_view header, bool compressed, bool encrypted);

class SessionCrypto {
 public:
  // A fresh session key for the holder of the certificate (DER or PEM), and in blob the key wrapped
  // for that certificate's RSA key. Raises std::runtime_error when the certificate holds none.
  static std::unique_ptr<SessionCrypto> ForCertificate(std::string_view certificate, std::string& blob);
  ~SessionCrypto();

  std::string Encrypt(std::string_view plain);
  // Empty when the message was not made with this key or was changed on the way.
  std::optional<std::string> Decrypt(std::string_view message);

 private:
  explicit SessionCrypto(std::unique_ptr<crypto::SessionCipher> cipher);
  std::unique_ptr<crypto::SessionCipher> cipher_;
};

// Whether the client sends the operation's request unencrypted even on a session with a key (the
// logon steps, the polls, the directory reads); every other request of a keyed session must be
// encrypted, or it is refused.
bool SentPlain(Service service, std::string_view operation);

// Undoes a request's transforms as a server does: decrypts with the session's key (none: an
// unprotected session, whose "encrypted" data is plaintext), checks the "|t" checksum, inflates and
// checks the "|z" checksum. False with the reason in error when any step fails.
bool OpenRequest(const Message& request, SessionCrypto* session, std::string& payload, std::string& error);

// The reverse for a reply: compresses and encrypts as asked; the header is left to the caller.
Message SealReply(std::string payload, bool compress, SessionCrypto* session);

}  // namespace server
