#pragma once
// The client's form of every request and reply: header text, payload bytes and the state of the
// two reversible transforms, compression and encryption, with their checksums.

#include "Platform/Rtl/Strings.h"

#include <cstdint>

class TCryptoOperator;
struct TConnectionInformation;

namespace Errors {

// The transforms' own error: a plain value, not an Exception.
class UnknownException {
 public:
  UnknownException(int code, String message) : Code(code), Message(std::move(message)) {}
  UnknownException(const UnknownException&) = default;
  UnknownException& operator=(const UnknownException&) = default;

  int Code = 0;
  String Message;
};

}  // namespace Errors

// Codes of Errors::UnknownException.
inline constexpr int kCyclicEncryptionCode = 202;
inline constexpr int kChecksumErrorCode = 206;
// The crypto operator refused a payload: it is neither sent nor taken as a reply.
inline constexpr int kEncryptionFailedCode = 207;
inline constexpr int kDecryptionFailedCode = 208;

class TRemoteMessage {
 public:
  // Each forward transform is a no-op on a message it already covers, each reverse transform on
  // a message it does not; failures raise Errors::UnknownException or the inflater's error.
  void CompressRemoteMessage();
  // The same with data as the payload, read where it lies: a large request is not copied first.
  void CompressRemoteMessage(const AnsiString& data);
  void DecompressRemoteMessage();
  void CryptRemoteMessage(TCryptoOperator* crypto, TConnectionInformation* session);
  void DecryptRemoteMessage(TCryptoOperator* crypto, TConnectionInformation* session);

  bool Compressed = false;
  bool Encrypted = false;
  AnsiString Header;
  AnsiString Data;
  std::int32_t OriginalLength = 0;
  std::uint32_t EncryptCrc = 0;
  std::uint32_t CompressCrc = 0;

 private:
  void CompressPayload(const AnsiString& data);
};
