// The certificate search against a real OpenLDAP server: a throw-away slapd on a free loopback
// port, seeded with the user's entry, stopped by its pid.

#include "CryptoTestSupport.h"
#include "Transport/CertificateOperator.h"
#include "Transport/ConnectionInformation.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using crypto_test::Environment;
using crypto_test::Fixture;
using crypto_test::Settings;

namespace {

namespace fs = std::filesystem;

constexpr const char* kSlapd = "/usr/sbin/slapd";
constexpr const char* kSlapadd = "/usr/sbin/slapadd";

int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(s);
  return port;
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return ok;
}

std::string Base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

int Run(const std::vector<std::string>& argv, const fs::path& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// slapd with one database under suffix c=KZ, read anonymously.
class Slapd {
 public:
  explicit Slapd(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_ / "db");
    std::ofstream(dir_ / "slapd.conf") << "include /etc/ldap/schema/core.schema\n"
                                          "include /etc/ldap/schema/cosine.schema\n"
                                          "include /etc/ldap/schema/inetorgperson.schema\n"
                                          "pidfile " << (dir_ / "slapd.pid").string() << "\n"
                                          "modulepath /usr/lib/ldap\n"
                                          "moduleload back_mdb\n"
                                          "database mdb\n"
                                          "suffix \"c=KZ\"\n"
                                          "maxsize 16777216\n"
                                          "directory " << (dir_ / "db").string() << "\n";
  }
  ~Slapd() { Stop(); }

  bool Seed(const std::string& ldif) {
    std::ofstream(dir_ / "seed.ldif") << ldif;
    const pid_t pid = Run({kSlapadd, "-q", "-f", (dir_ / "slapd.conf").string(), "-l", (dir_ / "seed.ldif").string()},
                          dir_ / "slapadd.out");
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool Start() {
    for (int attempt = 0; attempt < 3 && pid_ <= 0; ++attempt) {
      port_ = FreeLoopbackPort();
      pid_ = Run({kSlapd, "-d", "0", "-f", (dir_ / "slapd.conf").string(), "-h",
                  "ldap://127.0.0.1:" + std::to_string(port_) + "/"},
                 dir_ / "slapd.out");
      // Ready when it accepts connections; a slapd that ended (port taken) is tried again.
      for (int i = 0; i < 250; ++i) {
        if (Accepts(port_)) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = 0;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 250 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }

  int Port() const { return port_; }
  std::string Output() const { return log_test::ReadBytes(dir_ / "slapd.out") + log_test::ReadBytes(dir_ / "slapadd.out"); }

 private:
  fs::path dir_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace

TEST(Transport, CertificateSearchAgainstSlapd) {
  if (access(kSlapd, X_OK) != 0 || access(kSlapadd, X_OK) != 0) GTEST_SKIP() << "slapd is not installed";
  Environment env;
  Slapd slapd(env.log.dir.Path() / "slapd");
  ASSERT_TRUE(slapd.Seed("dn: c=KZ\nobjectClass: country\nc: KZ\n\n"
                         "dn: o=ZQV,c=KZ\nobjectClass: organization\no: ZQV\n\n"
                         "dn: cn=Operator1,o=ZQV,c=KZ\nobjectClass: inetOrgPerson\ncn: Operator1\nsn: Operator1\n"
                         "userCertificate;binary:: " +
                         Base64(Fixture("operator1-rsa.der")) + "\nuserCertificate;binary:: " +
                         Base64(Fixture("operator1.der")) + "\n\n"))
      << slapd.Output();
  ASSERT_TRUE(slapd.Start()) << slapd.Output();

  // The first host refuses (nothing listens there), the second is slapd.
  const int closed = FreeLoopbackPort();
  Settings settings;
  settings.values = {{u"CERTEX_HOST", u"127.0.0.1:" + IntToStr(closed) + u",127.0.0.1"},
                     {u"CERTEX_PORT", IntToStr(slapd.Port())},
                     // A prefix that makes the bare name a name slapd knows.
                     {u"DNPrefix", u"CN="}};
  TCertificateOperator op(settings.Get());
  TConnectionInformation session;
  auto cert = op.FindCertificate(u"Operator1,O=ZQV,C=KZ", transport::kTumarKeyAlgorithm, nullptr, &session);
  ASSERT_TRUE(cert) << env.LogText() << slapd.Output();
  EXPECT_EQ(transport::CertSerialHexOf(*cert), "0A1B2C");
  EXPECT_EQ(cert->Encoded, Fixture("operator1.der"));
  EXPECT_TRUE(env.Logged("ldap://127.0.0.1:" + std::to_string(slapd.Port()) +
                         "/CN=Operator1,O=ZQV,C=KZ?userCertificate?base"));

  // The subject with its own CN= is the name; serials are compared; a missing entry gives none.
  const AnsiString serial = std::string("\x2C\x1B\x0A", 3);
  EXPECT_TRUE(op.FindCertificate(u"cn=operator1,o=zqv,c=kz", transport::kTumarKeyAlgorithm, &serial, &session));
  EXPECT_FALSE(op.FindCertificate(u"CN=Nobody,O=ZQV,C=KZ", transport::kTumarKeyAlgorithm, nullptr, &session));
  EXPECT_FALSE(op.FindCertificate(u"CN=Operator1,O=ZQV,C=KZ??sub?(objectClass=*)", transport::kTumarKeyAlgorithm,
                                  nullptr, &session));

  // The client on its own: bind, read, and a name that is not one.
  auto client = win::NewLdapDirectoryClient();
  auto connection = client->Open("127.0.0.1", slapd.Port());
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->SetProtocolVersion(3), win::kLdapSuccess);
  EXPECT_EQ(connection->BindAnonymous(), win::kLdapSuccess);
  std::vector<AnsiString> values;
  EXPECT_EQ(connection->ReadCertificates("cn=Operator1,o=ZQV,c=KZ", values), win::kLdapSuccess);
  EXPECT_EQ(values.size(), 2u);
  values.clear();
  EXPECT_NE(connection->ReadCertificates("not a name", values), win::kLdapSuccess);
  EXPECT_TRUE(values.empty());
  EXPECT_FALSE(client->Open("127.0.0.1/x", slapd.Port()));
  slapd.Stop();
}
