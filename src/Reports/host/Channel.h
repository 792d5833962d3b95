#pragma once
// The channel between the client and the program that runs an external report library for it: one
// stream socket, messages of a 4-byte length and a body. A body starts with its kind, then its
// fields in order: integers and doubles in the machine's own order (both ends are the same
// machine), texts and byte strings as a 4-byte length and the bytes. The client reads what the
// host sends as it would read anything a foreign library wrote: every read is checked.
// Standard C++ only: the host program links nothing of the client.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace reports::host {

// The host program's end of the channel.
inline constexpr int kChannelFd = 3;
// No message is longer: a result set beyond it is refused, not sent.
inline constexpr std::uint32_t kMaxMessage = 512u * 1024u * 1024u;
// Nor is a message of the host's to the client: its requests carry texts and parameters, never
// rows, and a longer length is a breach the client ends before it reads on.
inline constexpr std::uint32_t kMaxRequest = 16u * 1024u * 1024u;

// What a library hands the client to show, in bytes of UTF-8; a longer text is cut (Cut). File
// names are not cut but refused: a shorter name is another file.
inline constexpr std::size_t kMaxShownText = 64u * 1024u;   // messages, an exception's text
inline constexpr std::size_t kMaxCaption = 256u;            // a message's title
inline constexpr std::size_t kMaxProgressText = 1024u;      // the call window's line
inline constexpr std::size_t kMaxPath = 4096u;

// The exit status of the library's process when the loader refused the library, as the loader's
// own; the host tells the refusal apart from a library's own exit(127) by its word alone (TStatus).
inline constexpr int kLoadFailedExit = 127;

// The host program's own word with the client: a stream socket as descriptor 4, which no process of
// the library ever holds. The client writes kStop to have the library ended; the host writes a
// record once it has set up (Started) and one when the library's process and everything it started
// have ended (the rest), then ends.
inline constexpr int kStatusFd = 4;
inline constexpr char kStop = 'S';

enum class TStatusKind : std::uint8_t {
  Started = 1,      // Value 1: the library's processes have a namespace of their own
  Exited = 2,       // Value: the library's exit code
  Killed = 3,       // Value: the signal it ended by
  LoadRefused = 4,  // the loader refused the library; its words went to the output
  StartFailed = 5,  // no process could be started for the library; Value: the system's error
  WaitFailed = 6,   // the library's end could not be waited for; Value: the system's error
  KeeperEnded = 7,  // the process that kept the library's ended before it could tell (no namespace)
};

// Some process the library started could not be ended (no namespace of their own).
inline constexpr std::uint8_t kStatusLeftOver = 1;

struct TStatus {
  TStatusKind Kind = TStatusKind::Started;
  std::uint8_t Flags = 0;
  std::int32_t Value = 0;

  static constexpr std::size_t kSize = 8;
  void Pack(char* out) const {
    out[0] = static_cast<char>(Kind);
    out[1] = static_cast<char>(Flags);
    out[2] = out[3] = 0;
    std::memcpy(out + 4, &Value, sizeof Value);
  }
  static TStatus Unpack(const char* in) {
    TStatus s;
    s.Kind = static_cast<TStatusKind>(in[0]);
    s.Flags = static_cast<std::uint8_t>(in[1]);
    std::memcpy(&s.Value, in + 4, sizeof s.Value);
    return s;
  }
};

// The text cut to at most max bytes, at a character's start, "…" marking the cut.
inline std::string_view CutPoint(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  return text.substr(0, end);
}
inline std::string Cut(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  static constexpr std::string_view kMark = "…";
  return std::string(CutPoint(text, max > kMark.size() ? max - kMark.size() : 0)) + std::string(kMark);
}

enum class TMessage : std::uint8_t {
  // client -> host
  Call = 1,       // library path, function name, settings (u8), report id, first place (u32), user name,
                  // fields
  Reply = 2,      // status, error text, then what the request returns
  Cancel = 3,     // the user cancelled: every later call answers VESK_ERROR_CANCELLED
  // host -> client (10 is no message: a load failure is told by the host's end)
  FunctionNotFound = 11,  // after SetDataModule
  Done = 12,              // u8 failed, the text of an exception that left the library; unloaded
  Request = 13,           // an interface call: its operation and arguments
  Loaded = 14,            // the library is loaded: SetDataModule and the function come next
  Returned = 15,          // as Done, when the function has returned and before the library goes
};

enum class TOperation : std::uint8_t {
  TempFolder = 1,
  TableRows = 2,      // table (u8 present, text), table id, filter (u8 present, text)
  TableRecord = 3,    // table, id
  DirectoryRows = 4,  // directory
  ReportQuery = 5,    // template id, query id, sql (u8 present, text), parameters
  OpenFile = 6,       // path
  Message = 7,        // title, text, kind
  Progress = 8,       // text, fraction
  ProgressEnd = 9,
};

// A result set on the channel: columns (name, type), rows, then each value as flags and what the
// flags say it holds, as the client reads it: its text, its number, its date.
enum TValueFlags : std::uint8_t {
  kValueNull = 1,
  kValueText = 2,    // the text follows
  kValueNumber = 4,  // a double follows
  kValueDate = 8,    // the days since 30.12.1899 follow
};

class TWriter {
 public:
  TWriter() { body_.assign(4, '\0'); }
  explicit TWriter(TMessage kind) : TWriter() { U8(static_cast<std::uint8_t>(kind)); }

  TWriter& U8(std::uint8_t v) {
    body_.push_back(static_cast<char>(v));
    return *this;
  }
  TWriter& U32(std::uint32_t v) { return Raw(&v, sizeof v); }
  TWriter& I32(std::int32_t v) { return Raw(&v, sizeof v); }
  TWriter& F64(double v) { return Raw(&v, sizeof v); }
  TWriter& Text(std::string_view v) {
    U32(static_cast<std::uint32_t>(v.size()));
    body_.append(v.data(), v.size());
    return *this;
  }
  // A text that may be absent (a null pointer of the interface).
  TWriter& Optional(const char* v) {
    U8(v != nullptr ? 1 : 0);
    return v != nullptr ? Text(v) : *this;
  }
  std::size_t Size() const { return body_.size() - 4; }
  TMessage Kind() const { return static_cast<TMessage>(body_.size() > 4 ? body_[4] : 0); }
  // The whole message, taken out of the writer.
  std::string TakeFramed() {
    Framed();
    return std::move(body_);
  }
  // The whole message, its length in front.
  const std::string& Framed() {
    const auto n = static_cast<std::uint32_t>(body_.size() - 4);
    std::memcpy(body_.data(), &n, sizeof n);
    return body_;
  }

 private:
  TWriter& Raw(const void* p, std::size_t n) {
    body_.append(static_cast<const char*>(p), n);
    return *this;
  }
  std::string body_;
};

// Reads a body; a read past its end or a length beyond it marks it bad and gives zeros.
class TReader {
 public:
  explicit TReader(std::string_view body) : s_(body) {}

  bool Good() const { return good_; }
  bool AtEnd() const { return at_ == s_.size(); }
  std::uint8_t U8() {
    std::uint8_t v = 0;
    Raw(&v, sizeof v);
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    Raw(&v, sizeof v);
    return v;
  }
  std::int32_t I32() {
    std::int32_t v = 0;
    Raw(&v, sizeof v);
    return v;
  }
  double F64() {
    double v = 0;
    Raw(&v, sizeof v);
    return v;
  }
  std::string Text() { return std::string(View()); }
  std::string_view View() {
    const std::uint32_t n = U32();
    if (!good_ || n > s_.size() - at_) {
      good_ = false;
      return {};
    }
    const std::string_view v = s_.substr(at_, n);
    at_ += n;
    return v;
  }
  // An absent text is empty with present false.
  std::string Optional(bool& present) {
    present = U8() != 0;
    return present ? Text() : std::string();
  }

 private:
  void Raw(void* p, std::size_t n) {
    if (!good_ || n > s_.size() - at_) {
      good_ = false;
      return;
    }
    std::memcpy(p, s_.data() + at_, n);
    at_ += n;
  }
  std::string_view s_;
  std::size_t at_ = 0;
  bool good_ = true;
};

// Writes all of it; false when the other end is gone. A signal does not end the write half-way.
inline bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

inline bool Send(int fd, TWriter& message) { return SendAll(fd, message.Framed()); }

// Gathers messages from what arrives, in whatever pieces it arrives.
class TInbox {
 public:
  explicit TInbox(std::uint32_t limit = kMaxMessage) : limit_(limit) {}
  // Reads what is there now (blocking only when wait is set); false at the end of the stream or on
  // an error.
  bool Fill(int fd, bool wait) {
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, wait ? 0 : MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }
  // The next whole message's body, moved out into body; false while none is whole. A length beyond
  // the limit makes the inbox bad for good.
  bool Next(std::string& body) {
    if (bad_ || buffer_.size() - at_ < 4) return false;
    std::uint32_t n = 0;
    std::memcpy(&n, buffer_.data() + at_, sizeof n);
    if (n == 0 || n > limit_) {
      bad_ = true;
      return false;
    }
    if (buffer_.size() - at_ - 4 < n) return false;
    body.assign(buffer_, at_ + 4, n);
    at_ += 4 + n;
    if (at_ == buffer_.size()) {
      buffer_.clear();
      at_ = 0;
    } else if (at_ > (1u << 20)) {
      buffer_.erase(0, at_);
      at_ = 0;
    }
    return true;
  }
  bool Bad() const { return bad_; }
  // Bytes read and not yet taken.
  std::size_t Buffered() const { return buffer_.size() - at_; }
  // Whether a whole message, or a length beyond the limit, waits to be taken.
  bool Ready() const {
    if (bad_ || buffer_.size() - at_ < 4) return bad_;
    std::uint32_t n = 0;
    std::memcpy(&n, buffer_.data() + at_, sizeof n);
    return n == 0 || n > limit_ || buffer_.size() - at_ - 4 >= n;
  }

 private:
  std::uint32_t limit_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool bad_ = false;
};

// Messages waiting to be written to a descriptor that never blocks: each write takes what the
// other end has room for now, and the rest waits for the next.
class TOutbox {
 public:
  // Where the message ends among all bytes ever added, for Written.
  std::uint64_t Add(TWriter& message) {
    added_ += message.Size() + 4;
    if (Empty()) {
      pending_ = message.TakeFramed();
      at_ = 0;
    } else {
      pending_ += message.Framed();
    }
    return added_;
  }
  bool Empty() const { return at_ == pending_.size(); }
  // Whether every byte up to that end has been written.
  bool Written(std::uint64_t end) const { return added_ - (pending_.size() - at_) >= end; }
  // Writes what the descriptor takes now; false when the other end is gone.
  bool Flush(int fd) {
    while (!Empty()) {
      const ssize_t n = ::send(fd, pending_.data() + at_, pending_.size() - at_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      at_ += static_cast<std::size_t>(n);
    }
    pending_.clear();
    at_ = 0;
    return true;
  }

 private:
  std::string pending_;
  std::size_t at_ = 0;
  std::uint64_t added_ = 0;
};

}  // namespace reports::host
