/*
 * Compresses and encrypts a payload in place and reverses both, comparing a checksum of the bytes
 * from before each transform. The Compressed and Encrypted flags say which transforms Data carries
 * now, and each forward step appends its checksum to Header. A message compressed and then
 * encrypted must be decrypted first, because each reverse step works on Data as it stands.
 */
#include "Transport/RemoteMessage.h"

#include "Transport/ConnectionInformation.h"
#include "Transport/CryptoOperator.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Text/TextUtils.h"
#include "Utils/Log/Trace.h"

#include <string>

namespace {

// Stops the trace however the transform ends.
class TraceScope {
 public:
  explicit TraceScope(const char16_t* name) : name_(name) { TraceStart(name_); }
  ~TraceScope() { TraceStop(name_); }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  String name_;
};

}  // namespace

void TRemoteMessage::CompressRemoteMessage() {
  if (!Compressed) CompressPayload(Data);
}

void TRemoteMessage::CompressRemoteMessage(const AnsiString& data) {
  // A message already marked compressed takes the argument as its finished payload; flags,
  // checksum and header stay as they are.
  if (Compressed) Data = data;
  else CompressPayload(data);
}

void TRemoteMessage::CompressPayload(const AnsiString& data) {
  TraceScope trace(u"CompressRemoteMessage");
  // Length and checksum are taken first because data may be Data itself, which the assignment
  // below replaces.
  const std::size_t length = data.size();
  const std::uint32_t crc = StringAdler32(data);
  Data = CompressAnsiString(data);
  CompressCrc = crc;
  Compressed = true;
  OriginalLength = static_cast<std::int32_t>(length);
  // The checksum is appended in decimal: 12345 adds "|z12345".
  Header += "|z" + std::to_string(CompressCrc);
}

void TRemoteMessage::DecompressRemoteMessage() {
  if (!Compressed) return;
  TraceScope trace(u"DecompressRemoteMessage");
  // The announced length sizes the buffer; the inflated bytes alone decide the result.
  Data = DecompressAnsiString(Data, OriginalLength > 0 ? static_cast<std::size_t>(OriginalLength) : 0);
  // Zero, the field's default, skips the comparison.
  if (CompressCrc != 0 && StringAdler32(Data) != CompressCrc)
    throw Errors::UnknownException(kChecksumErrorCode, u"CRC Ошибка сжатия");
  Compressed = false;
  OriginalLength = 0;
}

void TRemoteMessage::CryptRemoteMessage(TCryptoOperator* crypto, TConnectionInformation* session) {
  if (Encrypted) return;
  TraceScope trace(u"CryptRemoteMessage");
  if (IsInsideEncryption()) throw Errors::UnknownException(kCyclicEncryptionCode, u"Цикличный вызов шифрования запрещено.");
  // Covers the bytes as they stand before encryption, the compressed ones if compression ran
  // first; decryption compares against the same bytes.
  const std::uint32_t crc = StringAdler32(Data);
  // A separate output keeps Data and the flag unchanged when the operator refuses.
  AnsiString output;
  // A payload the operator could not encrypt is never sent, neither empty nor in the clear.
  if (!crypto || !crypto->Encrypt(Data, output, session, false))
    throw Errors::UnknownException(kEncryptionFailedCode, u"Ошибка шифрования сообщения");
  EncryptCrc = crc;
  Data = std::move(output);
  Encrypted = true;
  Header += "|t" + std::to_string(EncryptCrc);
}

void TRemoteMessage::DecryptRemoteMessage(TCryptoOperator* crypto, TConnectionInformation* session) {
  if (!Encrypted) return;
  TraceScope trace(u"DecryptRemoteMessage");
  AnsiString output;
  // A reply that does not decrypt is refused, not read as an empty packet.
  if (!crypto || !crypto->Decrypt(Data, output, session, false))
    throw Errors::UnknownException(kDecryptionFailedCode, u"Ошибка расшифровки сообщения");
  Data = std::move(output);
  if (EncryptCrc != 0 && StringAdler32(Data) != EncryptCrc)
    throw Errors::UnknownException(kChecksumErrorCode, u"CRC Ошибка шифрования");
  // OriginalLength and CompressCrc are left alone, since DecompressRemoteMessage still needs them.
  Encrypted = false;
}
