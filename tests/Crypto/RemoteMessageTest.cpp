// The remote message: header marks, checksums, the order of the transforms and their failures.

#include "CryptoTestSupport.h"
#include "InflateLimit.h"
#include "Transport/ConnectionInformation.h"
#include "Transport/CryptoOperator.h"
#include "Transport/RemoteMessage.h"
#include "Utils/Packet/Compression.h"
#include "Utils/Text/TextUtils.h"

#include <gtest/gtest.h>
#include <zlib.h>

using crypto_test::Settings;

namespace {

// Takes ints because a value such as 0xDA does not fit a signed char in a braced list.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// An operator and an unprotected session, as before the logon.
struct Unprotected {
  Settings settings;
  TCryptoOperator crypto{settings.Get()};
  TConnectionInformation session;
};

// Returns a copy of the exception so that the caller can check code and message. If nothing is
// thrown, the failure is recorded and code 0 comes back, so the caller still runs on to its
// cleanup; exceptions of other types pass through.
template <class F>
Errors::UnknownException Raised(F&& f) {
  try {
    f();
  } catch (const Errors::UnknownException& e) {
    return e;
  }
  ADD_FAILURE() << "no Errors::UnknownException";
  return {0, String()};
}

}  // namespace

TEST(Transport, RemoteMessageChecksumVectors) {
  // Unlike zlib's adler32, the low sum starts at 0 and not at 1, which is why empty text gives 0.
  // For "abc" the sums are 97 + 98 + 99 = 294 and 97 + 195 + 294 = 586, and 586 * 65536 + 294 =
  // 38404390.
  EXPECT_EQ(StringAdler32("abc"), 38404390u);
  EXPECT_EQ(StringAdler32(""), 0u);
  const std::string zabc = Bytes({0x78, 0xDA, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27});
  EXPECT_EQ(StringAdler32(zabc), 368116400u);
  // Long runs of 0xFF reach the reduction points of the sums.
  const std::string ff(100000, '\xFF');
  std::uint64_t a = 0, b = 0;
  // Reducing after each byte keeps this reference simple; unreduced, the low sum alone would reach
  // 25,500,000. The unsigned type matters, since 0xFF in a signed char would count as -1.
  for (unsigned char c : ff) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(StringAdler32(ff), static_cast<std::uint32_t>(b * 65536 + a));
}

TEST(Transport, RemoteMessageWorkedExample) {
  Unprotected u;
  TRemoteMessage m;
  m.Header = "S";
  m.Data = "abc";
  m.CompressRemoteMessage();
  EXPECT_TRUE(m.Compressed);
  EXPECT_EQ(m.OriginalLength, 3);
  EXPECT_EQ(m.CompressCrc, 38404390u);
  EXPECT_EQ(m.Data, Bytes({0x78, 0xDA, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}));
  EXPECT_EQ(m.Header, "S|z38404390");

  // Unprotected: the bytes stay as they are, yet the message is marked.
  m.CryptRemoteMessage(&u.crypto, &u.session);
  EXPECT_TRUE(m.Encrypted);
  EXPECT_EQ(m.EncryptCrc, 368116400u);
  EXPECT_EQ(m.Data.size(), 11u);
  EXPECT_EQ(m.Header, "S|z38404390|t368116400");

  // Each forward transform once only.
  m.CompressRemoteMessage();
  // Both flags are set by now, so the repeated calls do nothing; otherwise the data would be
  // compressed twice and the header would gain a second pair of marks.
  m.CryptRemoteMessage(&u.crypto, &u.session);
  EXPECT_EQ(m.Header, "S|z38404390|t368116400");
  EXPECT_EQ(m.Data.size(), 11u);

  // The way back runs in the opposite order, because t was taken over the compressed bytes and
  // must be checked before they are inflated. The flags and OriginalLength are reset, while the
  // header keeps its marks.
  m.DecryptRemoteMessage(&u.crypto, &u.session);
  EXPECT_FALSE(m.Encrypted);
  m.DecompressRemoteMessage();
  EXPECT_FALSE(m.Compressed);
  EXPECT_EQ(m.Data, "abc");
  EXPECT_EQ(m.OriginalLength, 0);
  EXPECT_EQ(m.Header, "S|z38404390|t368116400");
  // Reverse transforms on clear flags change nothing.
  m.DecryptRemoteMessage(&u.crypto, &u.session);
  m.DecompressRemoteMessage();
  EXPECT_EQ(m.Data, "abc");
}

// A payload compressed where it lies makes the message that the payload put into Data and then
// compressed makes, and leaves the payload as it was; on a message compressed already it only
// becomes the data.
TEST(Transport, RemoteMessagePayloadCompressedInPlace) {
  AnsiString large;
  for (int i = 0; large.size() < 300000; ++i) large += "<Parameter Name='ROW" + std::to_string(i) + "'>x</Parameter>";
  for (const AnsiString& payload : {AnsiString(), AnsiString("abc"), large}) {
    SCOPED_TRACE(payload.size());
    TRemoteMessage copied;
    copied.Header = "S";
    copied.Data = payload;
    copied.CompressRemoteMessage();
    TRemoteMessage inPlace;
    inPlace.Header = "S";
    inPlace.CompressRemoteMessage(payload);
    EXPECT_EQ(inPlace.Data, copied.Data);
    EXPECT_EQ(inPlace.Header, copied.Header);
    EXPECT_EQ(inPlace.CompressCrc, copied.CompressCrc);
    EXPECT_EQ(inPlace.OriginalLength, copied.OriginalLength);
    EXPECT_TRUE(inPlace.Compressed);
    // Once only, as the transform is.
    inPlace.CompressRemoteMessage(copied.Data);
    // The call above was given data in compressed form, because on a compressed message the
    // argument simply replaces Data and has to agree with the flag.
    EXPECT_EQ(inPlace.Header, copied.Header);
    EXPECT_EQ(inPlace.Data, copied.Data);
  }
}

TEST(Transport, RemoteMessageEmptyAndReplyMessages) {
  Unprotected u;
  TRemoteMessage empty;
  empty.CompressRemoteMessage();
  EXPECT_EQ(empty.CompressCrc, 0u);
  EXPECT_EQ(empty.Header, "|z0");
  EXPECT_EQ(empty.Data, Bytes({0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  empty.CryptRemoteMessage(&u.crypto, &u.session);
  EXPECT_EQ(empty.Header, "|z0|t" + std::to_string(StringAdler32(empty.Data)));
  empty.DecryptRemoteMessage(&u.crypto, &u.session);
  empty.DecompressRemoteMessage();
  EXPECT_EQ(empty.Data, "");

  // A reply carries no checksums: it is undone by its flags alone.
  TRemoteMessage reply;
  reply.Compressed = true;
  reply.Encrypted = true;
  reply.Data = CompressAnsiString("<Parameters/>");
  reply.DecryptRemoteMessage(&u.crypto, &u.session);
  reply.DecompressRemoteMessage();
  EXPECT_EQ(reply.Data, "<Parameters/>");
  EXPECT_FALSE(reply.Compressed || reply.Encrypted);

  TRemoteMessage broken;
  broken.Compressed = true;
  broken.Data = "not a zlib stream";
  EXPECT_THROW(broken.DecompressRemoteMessage(), EZDecompressionError);
  EXPECT_TRUE(broken.Compressed);
  // The first six bytes of a valid stream: a cut stream must fail as garbage does, not yield the
  // part that could be read.
  broken.Data = CompressAnsiString(std::string(1000, 'x')).substr(0, 6);
  EXPECT_THROW(broken.DecompressRemoteMessage(), EZDecompressionError);
  EXPECT_TRUE(broken.Compressed);
}

namespace {

// A small zlib stream that inflates to more bytes than the inflater allows, made without holding
// them.
std::string InflatesPast(std::size_t limit) {
  z_stream zs{};
  deflateInit(&zs, Z_BEST_COMPRESSION);
  std::string zeros(1 << 20, '\0'), out, chunk(1 << 16, '\0');
  // Feeds the same 1 MiB of zeros until the total exceeds limit. For 4 MiB that takes five rounds,
  // 5 MiB in all, and the test for Z_FINISH holds in the last round alone, as a stream can be
  // finished just once.
  for (std::size_t fed = 0; fed <= limit; fed += zeros.size()) {
    zs.next_in = reinterpret_cast<Bytef*>(zeros.data());
    zs.avail_in = static_cast<uInt>(zeros.size());
    const int flush = fed + zeros.size() > limit ? Z_FINISH : Z_NO_FLUSH;
    // A full chunk means that deflate may hold more output, so it is called again until it leaves
    // room.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
      zs.avail_out = static_cast<uInt>(chunk.size());
      deflate(&zs, flush);
      out.append(chunk.data(), chunk.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  return out;
}

}  // namespace

TEST(Transport, RemoteMessageReplyPastTheInflateCap) {
  ASSERT_EQ(InflateLimit(), kMaxInflatedSize);
  const LowerInflateLimit cap(4 << 20);
  TRemoteMessage reply;
  reply.Compressed = true;
  reply.Data = InflatesPast(InflateLimit());
  // For a limit of 4 MiB the bound is 32,768 bytes. The input is far smaller than the limit, so
  // the refusal has to come from the size of the output.
  EXPECT_LT(reply.Data.size(), InflateLimit() / 128);
  EXPECT_THROW(reply.DecompressRemoteMessage(), EZDecompressionError);
  EXPECT_TRUE(reply.Compressed);
}

TEST(Transport, RemoteMessageChangedBytesAreCaught) {
  Unprotected u;
  const std::string text = "<Parameters><A>Полис 12345</A><B>" + std::string(300, 'z') + "</B></Parameters>";
  TRemoteMessage original;
  original.Data = text;
  original.CompressRemoteMessage();
  // Starts behind the two bytes of the zlib header and flips the lowest bit of one byte in a new
  // copy. Either zlib finds the stream broken, or it inflates to other text and the checksum
  // raises 206; both outcomes are accepted.
  for (std::size_t i = 2; i < original.Data.size(); ++i) {
    TRemoteMessage m = original;
    m.Data[i] = static_cast<char>(m.Data[i] ^ 0x01);
    try {
      m.DecompressRemoteMessage();
      ADD_FAILURE() << "byte " << i << " changed unnoticed";
    } catch (const Errors::UnknownException& e) {
      EXPECT_EQ(e.Code, 206);
      EXPECT_EQ(e.Message, u"CRC Ошибка сжатия");
    } catch (const EZDecompressionError&) {
    }
    EXPECT_TRUE(m.Compressed);
  }

  TRemoteMessage m;
  m.Data = text;
  m.CryptRemoteMessage(&u.crypto, &u.session);
  // Turns the 'm' of "<Parameters>" into 'Q'. With neither compression nor a cipher at work, the t
  // checksum is what notices it.
  m.Data[5] = 'Q';
  const auto e = Raised([&] { m.DecryptRemoteMessage(&u.crypto, &u.session); });
  EXPECT_EQ(e.Code, 206);
  EXPECT_EQ(e.Message, u"CRC Ошибка шифрования");
  EXPECT_TRUE(m.Encrypted);
}

TEST(Transport, RemoteMessageRefusesEncryptionInsideEncryption) {
  Unprotected u;
  TRemoteMessage m;
  m.Header = "S";
  m.Data = "abc";
  // Sets by hand the mark that is otherwise on during a provider call. It must be cleared before
  // the test ends, or later encryptions on this thread would be refused with 202 as well.
  SetInsideEncryption(1);
  const auto e = Raised([&] { m.CryptRemoteMessage(&u.crypto, &u.session); });
  SetInsideEncryption(0);
  EXPECT_EQ(e.Code, 202);
  EXPECT_EQ(e.Message, u"Цикличный вызов шифрования запрещено.");
  EXPECT_FALSE(m.Encrypted);
  EXPECT_EQ(m.Header, "S");
  EXPECT_EQ(m.Data, "abc");
  EXPECT_EQ(m.EncryptCrc, 0u);
}
