#pragma once
// The replies of the start-up's loads (the database description, every directory) kept for as long
// as the database changes in nothing but its sessions: a fixture whose tests log on again and again
// asks a double on one database for the same replies each time. Wraps the data service's own
// operations before it serves; a change to any other table, or to the schema, drops them all.

#include "server/DataService.h"
#include "server/db/Sqlite.h"
#include "server/db/Users.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

class StartupReplyCache {
 public:
  StartupReplyCache(serverdb::Database& db, server::DataService& service) : db_(db) {
    const auto hold = db_.Lock();
    sqlite3_update_hook(db_.Handle(), &StartupReplyCache::Changed, this);
    sqlite3_commit_hook(db_.Handle(), &StartupReplyCache::Committed, this);
    sqlite3_rollback_hook(db_.Handle(), &StartupReplyCache::RolledBack, this);
    for (const char* operation : {"GetDBDescription", "GetDirectory"}) Wrap(service, operation);
  }
  ~StartupReplyCache() {
    const auto hold = db_.Lock();
    sqlite3_update_hook(db_.Handle(), nullptr, nullptr);
    sqlite3_commit_hook(db_.Handle(), nullptr, nullptr);
    sqlite3_rollback_hook(db_.Handle(), nullptr, nullptr);
  }
  StartupReplyCache(const StartupReplyCache&) = delete;
  StartupReplyCache& operator=(const StartupReplyCache&) = delete;

 private:
  using Key = std::tuple<std::string, std::int64_t, std::string>;  // operation, user, request
  struct Kept {
    std::uint64_t generation;
    std::string reply;
  };

  void Wrap(server::DataService& service, const std::string& operation) {
    const server::DataService::Operation* own = service.Find(server::Service::Directories, operation);
    if (own == nullptr) return;
    const server::DataService::Handler inner = own->handler;
    service.Register(server::Service::Directories, operation,
                     {[this, inner, operation](std::string& payload, const serverdb::SessionInfo& session) {
                       const Key key{operation, session.userId, payload};
                       const std::uint64_t generation = generation_.load();
                       {
                         std::lock_guard lock(mutex_);
                         const auto found = kept_.find(key);
                         if (found != kept_.end() && found->second.generation == generation) return found->second.reply;
                       }
                       std::string reply = inner(payload, session);
                       std::lock_guard lock(mutex_);
                       kept_[key] = Kept{generation, reply};
                       return reply;
                     }});
  }

  // A logon writes its session and its failures; any other change may be one a reply shows.
  static void Changed(void* self, int, const char*, const char* table, sqlite3_int64) {
    auto* cache = static_cast<StartupReplyCache*>(self);
    if (std::strcmp(table, "SESSIONS") == 0 || std::strcmp(table, "LOGON_FAILURES") == 0)
      cache->sessions_ = true;
    else
      cache->other_ = true;
  }
  // A transaction that wrote without the update hook seeing a session row (a whole table emptied at
  // once, the schema) counts as a change too.
  static int Committed(void* self) {
    auto* cache = static_cast<StartupReplyCache*>(self);
    if (cache->other_ || !cache->sessions_) ++cache->generation_;
    cache->other_ = cache->sessions_ = false;
    return 0;
  }
  static void RolledBack(void* self) {
    auto* cache = static_cast<StartupReplyCache*>(self);
    cache->other_ = cache->sessions_ = false;
  }

  serverdb::Database& db_;
  std::mutex mutex_;
  std::map<Key, Kept> kept_;
  std::atomic<std::uint64_t> generation_{0};
  // Of the transaction under way; the connection's lock keeps its statements on one thread.
  bool other_ = false;
  bool sessions_ = false;
};
