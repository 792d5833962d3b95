#include "Platform/Win/Directory.h"

#include <ldap.h>

#include <algorithm>
#include <cstring>

namespace win {

namespace {

class LdapConnection : public IDirectoryConnection {
 public:
  explicit LdapConnection(LDAP* ld) : ld_(ld) {}
  ~LdapConnection() override { ldap_unbind_ext_s(ld_, nullptr, nullptr); }

  int SetProtocolVersion(int version) override { return ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version); }

  int BindAnonymous() override {
    berval empty{0, nullptr};
    return ldap_sasl_bind_s(ld_, "", LDAP_SASL_SIMPLE, &empty, nullptr, nullptr, nullptr);
  }

  int ReadCertificates(const AnsiString& dn, std::vector<AnsiString>& values) override {
    char certificate[] = "userCertificate";
    char binary[] = "userCertificate;binary";
    char* attributes[] = {certificate, binary, nullptr};
    timeval limit{30, 0};
    LDAPMessage* result = nullptr;
    const int rc = ldap_search_ext_s(ld_, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr,
                                     nullptr, &limit, 1, &result);
    if (rc == LDAP_SUCCESS) {
      for (LDAPMessage* entry = ldap_first_entry(ld_, result); entry; entry = ldap_next_entry(ld_, entry)) {
        BerElement* ber = nullptr;
        for (char* name = ldap_first_attribute(ld_, entry, &ber); name; name = ldap_next_attribute(ld_, entry, ber)) {
          if (berval** vals = ldap_get_values_len(ld_, entry, name)) {
            for (berval** v = vals; *v; ++v) values.emplace_back((*v)->bv_val, (*v)->bv_len);
            ldap_value_free_len(vals);
          }
          ldap_memfree(name);
        }
        if (ber) ber_free(ber, 0);
      }
    }
    if (result) ldap_msgfree(result);
    return rc;
  }

  String ErrorText(int code) override { return rtl::Utf8ToString(ldap_err2string(code)); }

 private:
  LDAP* ld_;
};

class LdapClient : public IDirectoryClient {
 public:
  std::unique_ptr<IDirectoryConnection> Open(const AnsiString& host, int port) override {
    // The host goes into a URL: refuse anything that would change its meaning.
    if (host.empty() || port <= 0 || port > 65535 ||
        host.find_first_of("/?#@[]% \t\r\n") != AnsiString::npos || host.find('\0') != AnsiString::npos)
      return nullptr;
    const AnsiString url = "ldap://" + host + ":" + std::to_string(port);
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, url.c_str()) != LDAP_SUCCESS || !ld) return nullptr;
    // A silent host must not hold the logon forever.
    timeval network{10, 0};
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network);
    // Nor fill the memory: no single answer message above the bound is read.
    Sockbuf* sb = nullptr;
    ber_len_t maxIncoming = kMaxDirectoryAnswer;
    if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) != LDAP_OPT_SUCCESS || !sb ||
        ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &maxIncoming) != 1) {
      ldap_unbind_ext_s(ld, nullptr, nullptr);
      return nullptr;
    }
    return std::make_unique<LdapConnection>(ld);
  }
};

AnsiString Folded(const AnsiString& text) { return LowerCase(text); }

}  // namespace

std::unique_ptr<IDirectoryClient> NewLdapDirectoryClient() { return std::make_unique<LdapClient>(); }

class FakeConnection : public IDirectoryConnection {
 public:
  FakeConnection(TFakeDirectory& owner, AnsiString key) : owner_(owner), key_(std::move(key)) {}
  ~FakeConnection() override {
    std::lock_guard lock(owner_.mutex_);
    --owner_.log_.connections;
  }
  int SetProtocolVersion(int version) override { return version == 2 || version == 3 ? kLdapSuccess : kLdapOperationsError; }
  int BindAnonymous() override {
    std::lock_guard lock(owner_.mutex_);
    bound_ = owner_.servers_.at(key_).acceptsBind;
    return bound_ ? kLdapSuccess : kLdapInvalidCredentials;
  }
  int ReadCertificates(const AnsiString& dn, std::vector<AnsiString>& values) override {
    std::lock_guard lock(owner_.mutex_);
    owner_.log_.searched.push_back(dn);
    if (!bound_) return kLdapOperationsError;
    for (const auto& [name, certs] : owner_.servers_.at(key_).entries)
      if (Folded(name) == Folded(dn)) {
        values.insert(values.end(), certs.begin(), certs.end());
        return kLdapSuccess;
      }
    return kLdapNoSuchObject;
  }
  String ErrorText(int code) override {
    switch (code) {
      case kLdapSuccess: return u"Success";
      case kLdapNoSuchObject: return u"No such object";
      case kLdapInvalidCredentials: return u"Invalid credentials";
      default: return u"Operations error";
    }
  }

 private:
  TFakeDirectory& owner_;
  AnsiString key_;
  bool bound_ = false;
};

void TFakeDirectory::AddServer(const AnsiString& host, int port, Server server) {
  std::lock_guard lock(mutex_);
  servers_[Folded(host) + ":" + std::to_string(port)] = std::move(server);
}

std::unique_ptr<IDirectoryConnection> TFakeDirectory::Open(const AnsiString& host, int port) {
  const AnsiString key = Folded(host) + ":" + std::to_string(port);
  std::lock_guard lock(mutex_);
  if (!servers_.count(key)) return nullptr;
  log_.opened.push_back(key);
  ++log_.connections;
  return std::make_unique<FakeConnection>(*this, key);
}

TFakeDirectory::Log TFakeDirectory::Calls() const {
  std::lock_guard lock(mutex_);
  return log_;
}

}  // namespace win
