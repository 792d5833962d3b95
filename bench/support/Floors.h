#pragma once
// The pieces of the benchmarks' floors: the same useful work done by plain libraries and none of the
// product's code. SQLite (through its C interface) holds and steps rows, zlib deflates and inflates,
// OpenSSL writes Base64 and FastBase64.h reads it, and a packet's text is made by string appends.
#include "FastBase64.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// A private database in memory. Any failure raises, so that a broken floor never passes for a
// fast one (the benchmark runner turns it into a failed exit).
class SqliteMemory {
 public:
  SqliteMemory() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) Fail("open");
  }
  ~SqliteMemory() { sqlite3_close_v2(db_); }
  SqliteMemory(const SqliteMemory&) = delete;
  SqliteMemory& operator=(const SqliteMemory&) = delete;

  sqlite3* Handle() const { return db_; }
  void Exec(const char* sql) const {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  [[noreturn]] void Fail(const char* what) const {
    throw std::runtime_error(std::string("floor's SQLite: ") + what + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement of any connection, finalized with the object.
class SqliteStatement {
 public:
  SqliteStatement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("floor's SQLite: ") + sql + ": " + sqlite3_errmsg(db));
  }
  ~SqliteStatement() { sqlite3_finalize(s_); }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  sqlite3_stmt* Handle() const { return s_; }
  SqliteStatement& Bind(int n, double v) {
    sqlite3_bind_double(s_, n, v);
    return *this;
  }
  SqliteStatement& Bind(int n, std::string_view v) {
    sqlite3_bind_text(s_, n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // One step: true while a row is there; raises on an error.
  bool Step() {
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("floor's SQLite step: ") + sqlite3_errstr(rc));
    return false;
  }
  // Runs a statement that returns no rows, ready to run again.
  void Run() {
    while (Step()) {
    }
    Reset();
  }
  void Reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  double Double(int column) const { return sqlite3_column_double(s_, column); }
  std::string_view Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
    return text == nullptr ? std::string_view() : std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s_, column)));
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// The bytes deflated by zlib into an RFC 1950 stream at the level given.
inline std::string Deflated(std::string_view bytes, int level = 9) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), level) != Z_OK)
    throw std::runtime_error("floor's deflate failed");
  packed.resize(size);
  return packed;
}

// A stream of Deflated inflated back to its known size; raises when it does not inflate to it.
inline std::string Inflated(std::string_view packed, std::size_t size) {
  std::string bytes(size, '\0');
  uLongf got = static_cast<uLongf>(size);
  if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &got, reinterpret_cast<const Bytef*>(packed.data()),
                 static_cast<uLong>(packed.size())) != Z_OK ||
      got != size)
    throw std::runtime_error("floor's inflate failed");
  return bytes;
}

// Base64 of the bytes (OpenSSL, one line) appended, a piece at a time through a buffer on the stack.
inline void AppendBase64(std::string& out, std::string_view bytes) {
  constexpr std::size_t kPiece = 3 * 1024;
  unsigned char text[kPiece / 3 * 4 + 1];
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    const int written = EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
    out.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written));
  }
}

// Base64 in lines (as packets write it) decoded into room of text.size() / 4 * 3 + 3 bytes by a
// decoder as fast as one is written (FastBase64.h); the bytes decoded, or -1 for a text that is not
// Base64.
inline long DecodeBase64To(std::string_view text, unsigned char* to) { return FastDecodeBase64(text, to); }

// Text appended with what XML needs escaped in content and quoted attributes.
inline void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
}

// One parameter of a packet's text: <Parameter Type='...' Name='...'>value</Parameter>.
inline void AppendParameter(std::string& out, std::string_view type, std::string_view name, std::string_view value) {
  out += "<Parameter Type='";
  out += type;
  out += "' Name='";
  AppendEscaped(out, name);
  out += "'>";
  AppendEscaped(out, value);
  out += "</Parameter>";
}

// A parameter carrying bytes in Base64 as a packet carries a data set, deflated at level 9 first
// when asked.
inline void AppendBytesParameter(std::string& out, std::string_view name, std::string_view bytes, bool deflate) {
  out += "<Parameter Type='String' Name='";
  AppendEscaped(out, name);
  out += deflate ? "' Compressed='1'>" : "'>";
  AppendBase64(out, deflate ? std::string_view(Deflated(bytes)) : bytes);
  out += "</Parameter>";
}

// The values of a window's traced editors, as the packet benchmarks fill them: FIELDn, "значение
// поля n".
inline std::vector<std::pair<std::string, std::string>> EditorValues(int count) {
  std::vector<std::pair<std::string, std::string>> values;
  for (int i = 1; i <= count; ++i) values.emplace_back("FIELD" + std::to_string(i), "значение поля " + std::to_string(i));
  return values;
}

// A row's values as bytes: numbers in their eight bytes, texts after their length.
inline void AppendNumber(std::string& bytes, double v) { bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
inline void AppendText(std::string& bytes, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
  bytes += text;
}

}  // namespace bench
