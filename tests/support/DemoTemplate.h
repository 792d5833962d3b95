#pragma once
// The double's demo database, made once per build tree for each set of options and copied into every
// test that needs one: making it (the schema, thousands of rows, a salted hash per user) costs more
// than most tests do. Each test gets a copy of its own, in memory or in a file, to change as it likes.
//
// The users' password hashes of a template take fewer rounds than the double's standard (unless the
// options name a work factor): a logon checks them all the same, in a fraction of the time.
//
// The templates live in tests/demo-templates of the build tree. The build remakes them whenever the
// demo's code changes (the DemoTemplates program); a set of options the build did not make is made by
// the first test that asks for it, under a lock, and kept for the others.

#include "server/db/Demo.h"
#include "server/db/Sqlite.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace demo_template {

namespace fs = std::filesystem;

inline constexpr int kHashRounds = 1000;

// The options as a file name: every field that changes what CreateDemoDatabase writes.
inline std::string FileName(const serverdb::DemoOptions& options) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  const auto mix = [&hash](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    const unsigned char end = 0xFF;  // keeps "ab"+"c" apart from "a"+"bc"
    hash = (hash ^ end) * 1099511628211ull;
  };
  const auto text = [&mix](const String& s) { mix(s.data(), s.size() * sizeof(char16_t)); };
  text(options.password);
  for (const auto& [user, password] : options.passwords) {
    text(user);
    text(password);
  }
  mix(&options.now, sizeof options.now);
  mix(&options.hashRounds, sizeof options.hashRounds);
  char name[40];
  std::snprintf(name, sizeof name, "demo-%016llx.sqlite", static_cast<unsigned long long>(hash));
  return name;
}

// tests/demo-templates beside the test programs (tests/<Folder>/<Folder>Tests).
inline fs::path Folder() {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return program.parent_path().parent_path() / "demo-templates";
}

// Makes the template in the folder unless it is there; returns its path, or an empty one when the
// folder cannot be written.
inline fs::path Make(const fs::path& folder, const serverdb::DemoOptions& options) {
  const fs::path path = folder / FileName(options);
  std::error_code ec;
  if (fs::exists(path, ec)) return path;
  fs::create_directories(folder, ec);
  const int lock = ::open((folder / "lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  if (lock < 0) return {};
  ::flock(lock, LOCK_EX);
  if (!fs::exists(path, ec)) {
    // Written beside it and renamed, so that a reader never sees half a file.
    const fs::path made = folder / (path.filename().string() + "." + std::to_string(::getpid()));
    fs::remove(made, ec);
    {
      serverdb::DemoOptions quick = options;
      if (quick.hashRounds == 0) quick.hashRounds = kHashRounds;
      serverdb::Database db(made.string());
      serverdb::CreateDemoDatabase(db, quick);
      // A plain journal: readers open it read-only and leave no side files.
      db.Exec("PRAGMA journal_mode=DELETE");
    }
    fs::rename(made, path, ec);
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return fs::exists(path, ec) ? path : fs::path();
}

// The template for the options, made first if need be; empty when there is no folder to keep it.
inline fs::path Path(const serverdb::DemoOptions& options) {
  const fs::path folder = Folder();
  return folder.empty() ? fs::path() : Make(folder, options);
}

}  // namespace demo_template

// Fills an empty database with the demo, as CreateDemoDatabase(db, options) does (but for the rounds of
// the password hashes).
inline void LoadDemo(serverdb::Database& db, const serverdb::DemoOptions& options) {
  const std::filesystem::path path = demo_template::Path(options);
  if (path.empty()) return serverdb::CreateDemoDatabase(db, options);
  const auto tables = serverdb::QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table'");
  if (tables && *tables > 0) throw serverdb::ESqliteError(1, db.Path() + ": the demo goes only into an empty database");
  sqlite3* source = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) {
    const auto hold = db.Lock();
    sqlite3_backup* copy = sqlite3_backup_init(db.Handle(), "main", source, "main");
    rc = copy == nullptr ? sqlite3_errcode(db.Handle()) : sqlite3_backup_step(copy, -1);
    if (copy != nullptr) sqlite3_backup_finish(copy);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  const std::string text = source != nullptr ? sqlite3_errmsg(source) : "no memory";
  sqlite3_close_v2(source);
  if (rc != SQLITE_OK) throw serverdb::ESqliteError(rc, path.string() + ": " + text);
}

// A database file holding the demo, for tests that open it by name (several servers on one file).
inline void CopyDemoTo(const std::string& file, const serverdb::DemoOptions& options) {
  const std::filesystem::path path = demo_template::Path(options);
  if (path.empty()) {
    serverdb::Database db(file);
    return serverdb::CreateDemoDatabase(db, options);
  }
  std::filesystem::copy_file(path, file, std::filesystem::copy_options::overwrite_existing);
}
