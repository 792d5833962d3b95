#include "server/RequestHandling.h"

#include "Utils/Packet/Compression.h"
#include "Utils/Packet/Packer.h"

#include <set>
#include <utility>

namespace server {

ParsedRequest::ParsedRequest() = default;
ParsedRequest::~ParsedRequest() = default;
ParsedRequest::ParsedRequest(ParsedRequest&&) noexcept = default;
ParsedRequest& ParsedRequest::operator=(ParsedRequest&&) noexcept = default;

TPacker* ParsedRequest::Packet() const {
  if (!packetRead_ && !data.empty()) {
    // The packet keeps its text where a move of the request does not take it.
    auto text = std::make_unique<std::string>(data);
    auto packet = std::make_unique<TPacker>(text.get());
    if (packet->ErrorText().empty()) {
      packetText_ = std::move(text);
      packet_ = std::move(packet);
    }
  }
  packetRead_ = true;
  return packet_.get();
}

const std::string* ParsedRequest::PacketText() const { return Packet() ? packetText_.get() : nullptr; }

bool ParsedRequest::CanCompress() const {
  TPacker* packet = Packet();
  if (!packet || !packet->Exists(u"CAN_COMPRESS")) return false;
  try {
    return packet->GetInteger(u"CAN_COMPRESS") == 1;
  } catch (const Exception&) {
    // Sent as a double by some operations.
    return packet->GetDouble(u"CAN_COMPRESS") == 1;
  }
}

ReplyTransforms ReplyTransformsOf(Service service, const std::string& operation) {
  using Names = std::set<std::string>;
  auto in = [&operation](const Names& names) { return names.count(operation) > 0; };
  switch (service) {
    case Service::ConnectionManager:
    case Service::Reports:
      return {};
    case Service::Directories:
      if (operation == "GetMessages") return {false, true};
      if (operation == "SetDirectoryItems") return {true, false};
      return {in({"GetDBDescription", "GetDirectories", "GetDirectory"}),
              in({"GetDBDescription", "GetDirectories", "GetDirectory"})};
    case Service::Dynoforms: {
      const bool both = in({"GetTableData", "GetQuickSearchResult", "SetTableRecords", "ExecInputCheckingTriggers",
                            "GetBlob", "HandleCustomAuditEvent"});
      return {both, both};
    }
    case Service::Lumar: {
      if (in({"TestSQL", "CheckUserRoleRight", "GetOwnerPassword"})) return {true, false};
      const bool both = in({"GetDirectories", "GetDirectory", "GetQueryResult", "GetTemplateBody", "GenerateReport"});
      return {both, both};
    }
    case Service::ASManage:
      return {operation == "SetServerStatus", false};
  }
  return {};
}

namespace {

[[noreturn]] void ChecksumAnswer(const std::string& why) {
  throw RemoteError{RemoteError::Kind::Unknown, kChecksumAnswerCode, "CRC: " + why};
}

}  // namespace

ParsedRequest OpenRequest(Service service, const std::string& operation, const Message& message,
                          std::shared_ptr<SessionCrypto> crypto, std::size_t inflateLimit) {
  ParsedRequest request;
  request.service = service;
  request.operation = operation;
  request.compressed = message.Compressed;
  request.encrypted = message.Encrypted;
  request.crypto = std::move(crypto);
  auto marks = SplitHeader(message.Header, message.Compressed, message.Encrypted);
  if (!marks) ChecksumAnswer("header marks do not read");
  request.marks = std::move(*marks);
  request.sessionId = request.marks.session;
  request.data.assign(message.Data.begin(), message.Data.end());
  if (!message.Encrypted && request.crypto && !SentPlain(service, operation))
    ChecksumAnswer("a plain request on a protected session");
  if (message.Encrypted) {
    if (request.crypto) {
      auto plain = request.crypto->Decrypt(request.data);
      if (!plain) ChecksumAnswer("data do not decrypt");
      request.data = std::move(*plain);
    }
    if (*request.marks.encryptCrc != 0 && StringAdler32(request.data) != *request.marks.encryptCrc)
      ChecksumAnswer("encryption checksum differs");
  }
  if (message.Compressed) {
    try {
      request.data = DecompressRawString(request.data, inflateLimit);
    } catch (const Exception&) {
      ChecksumAnswer("data do not inflate");
    }
    if (*request.marks.compressCrc != 0 && StringAdler32(request.data) != *request.marks.compressCrc)
      ChecksumAnswer("compression checksum differs");
  }
  return request;
}

Message SealReply(const ParsedRequest& request, Reply reply) {
  const ReplyTransforms transforms = ReplyTransformsOf(request.service, request.operation);
  Message message;
  message.Header = request.sessionId;
  std::string payload = std::move(reply.data);
  if (transforms.decompress && reply.allowCompression &&
      (payload.size() > kCompressUnaskedAbove || request.CanCompress())) {
    message.OriginalLength = static_cast<std::int64_t>(payload.size());
    payload = CompressRawString(payload);
    message.Compressed = true;
  }
  // A reply travels encrypted only where the request did and the client decrypts it; on a session
  // without a key "encrypted" data is plaintext.
  if (transforms.decrypt && request.encrypted) {
    if (request.crypto) payload = request.crypto->Encrypt(payload);
    message.Encrypted = true;
  }
  message.Data.assign(payload.begin(), payload.end());
  return message;
}

}  // namespace server
