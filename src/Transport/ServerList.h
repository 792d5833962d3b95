#pragma once
// The servers the client may use, from the server list file "servers.xml": locators from which a
// fresh copy of the file is fetched, and server groups by priority. One list serves one connect
// pass: groups in order of priority, the servers of a group in random order, each server once.
//
// A downloaded list replaces the file only when it parses as a server list, and then in one step
// (a temporary file renamed over it): a portal page or a broken answer never takes a good list's
// place.

#include "Platform/Rtl/Strings.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TServerLocator {
 public:
  String Url;
  int Priority = 0;
};

class TServerConnection {
 public:
  String Name;
  // The configured server type it was accepted for.
  String Type;
  String Host;
  int Port = 0;
};

class TServerConnectionGroup {
 public:
  explicit TServerConnectionGroup(const String& serverType) : ServerType(serverType) {}

  // Takes the server only when the group's type is set and equals the server's.
  void AddServer(std::unique_ptr<TServerConnection> server);
  // Drops the server handed out last and hands out one of the rest at random; null when none is left.
  TServerConnection* GetNext();
  // Servers not yet handed out.
  int Remaining() const;

  String Name;
  int Priority = 0;
  TServerConnection* Current = nullptr;
  std::vector<std::unique_ptr<TServerConnection>> Servers;
  String ServerType;
  // A number below the bound; the default draws from a generator seeded by the clock.
  std::function<int(int bound)> Random;
};

class TServerLocatorList {
 public:
  // Drops the locator handed out last and hands out the best of the rest (see transport::PickByPriority).
  TServerLocator* GetNext();
  void Clear();

  TServerLocator* Current = nullptr;
  std::vector<std::unique_ptr<TServerLocator>> Items;
};

class TServerConnectionGroupList {
 public:
  explicit TServerConnectionGroupList(const String& serverType) : ServerType(serverType) {}

  TServerConnectionGroup* GetCurrentOrNext() { return Current != nullptr ? Current : GetNext(); }
  // Drops the group in use and takes the best of the rest.
  TServerConnectionGroup* GetNext();
  void Clear();

  std::vector<std::unique_ptr<TServerConnectionGroup>> Items;
  String ServerType;
  TServerConnectionGroup* Current = nullptr;
};

namespace transport {

// Where the list's file is: the file named by the "xml" option when it exists, else "servers.xml" in
// the per-user folder. A user without one gets a copy of the office's list (the system
// configuration folder's "servers.xml"), which the user's own then overrides; when the copy cannot
// be written, the office's file itself.
String ServerListPath();

// The setting that names the built-in locator, and its value when the setting is empty.
inline constexpr const char16_t* kServerListLocatorSetting = u"ServerListLocator";
inline constexpr const char16_t* kBuiltInServerListLocator = u"http://servers.vesk.kz/servers.xml";

// Larger files and downloads are refused.
inline constexpr std::size_t kMaxServerListBytes = 1 << 20;

// What the list needs from outside; tests replace the parts they steer.
struct ServerListOptions {
  // The built-in locator's address; empty: the setting above (read from the registry), else the
  // built-in value.
  String defaultLocator;
  // The whole body of one GET; raises Exception with the reason on any failure.
  std::function<std::string(const String& url)> fetch;
  // A number below the bound for the random choice within a group.
  std::function<int(int bound)> random;
};

// One GET with the program's downloader, waiting at most timeoutMs; the main thread serves its queue
// meanwhile. Bodies over maxBytes are refused.
std::string FetchOverHttp(const String& url, std::size_t maxBytes, unsigned timeoutMs);

// Of the items, the first with the smallest non-negative priority; an item with a negative priority
// counts only until another comes. -1 when there is none.
template <class T>
int PickByPriority(const std::vector<std::unique_ptr<T>>& items) {
  int best = -1;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (best < 0 || items[best]->Priority < 0 || items[i]->Priority < items[best]->Priority)
      best = static_cast<int>(i);
  return best;
}

}  // namespace transport

class TServerConnectionList {
 public:
  // Parses the file; when that fails, adds the built-in locator; refreshes the file from the
  // locators and, when one answered, parses it again.
  TServerConnectionList(const String& filePath, const String& serverType,
                        transport::ServerListOptions options = {});
  TServerConnectionList(const TServerConnectionList&) = delete;
  TServerConnectionList& operator=(const TServerConnectionList&) = delete;

  // The next server to try, or null when every server of every group was handed out.
  TServerConnection* GetNextServer();

  bool ParseFile();
  bool UpdateFromLocators();
  bool UpdateFromLocator(TServerLocator* locator);
  void AddDefaultLocator();

  String Version;
  String FilePath;
  String ServerType;
  TServerConnectionGroupList Groups;
  TServerLocatorList Locators;

 private:
  transport::ServerListOptions options_;
};
