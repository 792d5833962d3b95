#pragma once
// The certificate directory: a connection to one LDAP server, an anonymous simple bind, and the
// certificates of one entry named by its distinguished name. The OpenLDAP client carries it in the
// program; tests use the in-process directory below.

#include "Platform/Rtl/Strings.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace win {

// The largest answer message read from a directory server.
inline constexpr std::size_t kMaxDirectoryAnswer = 4 << 20;
// The most certificate values of one entry that are looked at.
inline constexpr std::size_t kMaxDirectoryValues = 64;

// LDAP result codes the client tells apart.
inline constexpr int kLdapSuccess = 0;
inline constexpr int kLdapOperationsError = 1;
inline constexpr int kLdapNoSuchObject = 32;
inline constexpr int kLdapInvalidCredentials = 49;
inline constexpr int kLdapServerDown = -1;

class IDirectoryConnection {
 public:
  virtual ~IDirectoryConnection() = default;  // unbinds
  virtual int SetProtocolVersion(int version) = 0;
  virtual int BindAnonymous() = 0;
  // The values of "userCertificate" (with or without ";binary") of the entry named by dn, read
  // with a base-scope search; the dn is passed as the search base, never parsed by us.
  virtual int ReadCertificates(const AnsiString& dn, std::vector<AnsiString>& values) = 0;
  virtual String ErrorText(int code) = 0;
};

class IDirectoryClient {
 public:
  virtual ~IDirectoryClient() = default;
  // Null when no connection can be set up for the host and port (nothing is sent yet).
  virtual std::unique_ptr<IDirectoryConnection> Open(const AnsiString& host, int port) = 0;
};

// OpenLDAP's client library.
std::unique_ptr<IDirectoryClient> NewLdapDirectoryClient();

// An in-process directory: servers by "host:port", each accepting the bind or not, with entries
// by distinguished name (compared ignoring ASCII case).
class TFakeDirectory : public IDirectoryClient {
 public:
  struct Server {
    bool acceptsBind = true;
    std::map<AnsiString, std::vector<AnsiString>> entries;
  };
  struct Log {
    std::vector<AnsiString> opened;    // "host:port" of every Open that gave a connection
    std::vector<AnsiString> searched;  // every dn read
    int connections = 0;               // open now
  };

  void AddServer(const AnsiString& host, int port, Server server);
  std::unique_ptr<IDirectoryConnection> Open(const AnsiString& host, int port) override;
  Log Calls() const;

 private:
  friend class FakeConnection;
  mutable std::mutex mutex_;
  std::map<AnsiString, Server> servers_;
  Log log_;
};

}  // namespace win
