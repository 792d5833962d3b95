#pragma once
// The double's reading of a request and writing of a reply, as a real server does them.
//
// A request is opened in this order: the header splits into the session id and the "|z"/"|t" marks,
// the data decrypts with the session's key (a session without one sends plaintext), the "|t" sum is
// checked, the data inflates (within the cap) and the "|z" sum is checked; the data is read as a
// packet when the handler first asks for it. Any failure answers UnknownException 206, as the servers do. A reply is
// compressed and encrypted only where the client undoes that for the operation.

#include "server/Message.h"
#include "server/SessionCrypto.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TPacker;

namespace server {

// The server's checksum answer.
inline constexpr int kChecksumAnswerCode = 206;

// A request after its transforms were undone.
struct ParsedRequest {
  ParsedRequest();
  ~ParsedRequest();
  ParsedRequest(ParsedRequest&&) noexcept;
  ParsedRequest& operator=(ParsedRequest&&) noexcept;

  Service service = Service::ConnectionManager;
  std::string operation;
  // The header without its marks: the session id, or empty before the logon.
  std::string sessionId;
  HeaderMarks marks;
  bool compressed = false;
  bool encrypted = false;
  // The payload: packet text or raw bytes.
  std::string data;
  // The session's key, when the session is protected.
  std::shared_ptr<SessionCrypto> crypto;

  // The payload read as a packet, on first use, so that a handler checks the session before a
  // value is read (and inflated); null when the payload is empty or not a packet.
  TPacker* Packet() const;
  // The text the packet was read from; null without a packet.
  const std::string* PacketText() const;
  // "CAN_COMPRESS" = 1 in the packet: the client takes a compressed reply.
  bool CanCompress() const;

 private:
  mutable bool packetRead_ = false;
  mutable std::unique_ptr<std::string> packetText_;
  mutable std::unique_ptr<TPacker> packet_;
};

// A reply longer than this is compressed even unasked, where the client undoes compression for the
// operation: some requests (GetDBDescription) carry no packet to ask with, and a large reply crosses
// the wire faster packed.
inline constexpr std::size_t kCompressUnaskedAbove = std::size_t{256} << 10;

// What a handler answers: the reply's payload. The double decides the flags.
struct Reply {
  std::string data;
  // False keeps the reply uncompressed even where the client would take it compressed.
  bool allowCompression = true;
};

// Answers one operation. Raise a RemoteError to answer with one of the module's exceptions.
using Handler = std::function<Reply(ParsedRequest& request)>;

// Which transforms of a reply the client undoes in that operation; the double sets no other flag.
struct ReplyTransforms {
  bool decrypt = false;
  bool decompress = false;
};
ReplyTransforms ReplyTransformsOf(Service service, const std::string& operation);

// Opens the request; raises RemoteError (UnknownException 206) when it does not open.
// inflateLimit caps the inflated size.
ParsedRequest OpenRequest(Service service, const std::string& operation, const Message& message,
                          std::shared_ptr<SessionCrypto> crypto, std::size_t inflateLimit);

// The reply message of a handler's answer for that request.
Message SealReply(const ParsedRequest& request, Reply reply);

}  // namespace server
