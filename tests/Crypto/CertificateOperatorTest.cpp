// The certificate search: the local store with its filters, then the directory over a host list.

#include "CryptoTestSupport.h"
#include "Transport/CertificateOperator.h"
#include "Transport/ConnectionInformation.h"

#include <gtest/gtest.h>

using crypto_test::Environment;
using crypto_test::Fixture;
using crypto_test::Settings;

namespace {

const AnsiString kOid = transport::kTumarKeyAlgorithm;

AnsiString Hex(const CertificatePtr& cert) { return cert ? transport::CertSerialHexOf(*cert) : AnsiString("none"); }

}  // namespace

TEST(Transport, CertificateSerialForms) {
  struct Case {
    const char* fixture;
    std::string serial, hex;
  } cases[] = {
      {"operator1.der", std::string("\x2C\x1B\x0A", 3), "0A1B2C"},
      {"zero-inside-1.der", "\xAB", "7700AB"},
      {"zero-inside-2.der", "\xAB", "7800AB"},
      {"zero-low.der", "", "5500"},
  };
  for (const auto& c : cases) {
    auto certs = win::DecodeCertificates(Fixture(c.fixture));
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(transport::CertSerialOf(*certs[0]), c.serial) << c.fixture;
    EXPECT_EQ(transport::CertSerialHexOf(*certs[0]), c.hex) << c.fixture;
  }

  // Zero-terminated comparison over the certificate's serial length.
  struct Match {
    std::string requested, certificate;
    bool matches;
  } matches[] = {
      {std::string("\x2C\x1B\x0A", 3), std::string("\x2C\x1B\x0A", 3), true},
      {"\xAB", std::string("\xAB\x00\x77", 3), true},
      {std::string("\xAB\x00\x78", 3), std::string("\xAB\x00\x77", 3), true},
      {"\xAC", std::string("\xAB\x00\x77", 3), false},
      {std::string("\x2C\x1B", 2), std::string("\x2C\x1B\x0A", 3), false},
      {std::string("\x2C\x1B\x0A\x05", 4), std::string("\x2C\x1B\x0A", 3), true},
      {"", std::string("\x00\x55", 2), true},
      {"", "\x55", false},
  };
  for (const auto& m : matches)
    EXPECT_EQ(transport::SerialMatches(m.requested, m.certificate), m.matches) << transport::CertSerialHexOf(
        TCertificateContext{"", m.certificate, 0, 0, "", u""});
}

TEST(Transport, CertificateSearchInTheLocalStore) {
  const std::vector<std::string> all = {"operator1-expired.pem", "operator1-future.pem", "operator1-rsa.pem",
                                        "operator1-old.pem",     "zero-inside-1.pem",    "zero-inside-2.pem",
                                        "zero-low.pem",          "operator2.pem",        "operator1.pem"};
  const TDateTime y2030 = EncodeDate(2030, 6, 1), y2000 = EncodeDate(2000, 6, 1), y2092 = EncodeDate(2092, 6, 1);
  struct Case {
    const char* name;
    String subject;
    AnsiString oid;
    std::optional<std::string> serial;
    AnsiString allowed;
    TDateTime now;
    AnsiString found;
  } cases[] = {
      {"first valid one of the algorithm", u"", kOid, std::nullopt, "", y2030, "7700AB"},
      {"by subject, ignoring case", u"OPERATOR1", kOid, std::nullopt, "", y2030, "0A1B2C"},
      {"by a part of the subject", u"zqv, operator2", kOid, "", "", y2030, "0B0B0B"},
      {"expired and future ones passed over", u"Operator1", kOid, std::nullopt, "", y2000, "0A0A01"},
      {"only the future one valid", u"Operator1", kOid, std::nullopt, "", y2092, "0A0A02"},
      {"the older algorithm", u"Operator1", transport::kTumarKeyAlgorithmOld, std::nullopt, "", y2030, "0A0A04"},
      {"RSA", u"", "1.2.840.113549.1.1.1", std::nullopt, "", y2030, "0A0A03"},
      {"allowed serials decide", u"", kOid, std::nullopt, "1111,0A1B2C", y2030, "0A1B2C"},
      {"allowed serials are matched exactly", u"", kOid, std::nullopt, "0a1b2c", y2030, "none"},
      {"allowed serials and the subject", u"Operator2", kOid, std::nullopt, "0A1B2C0B0B0B", y2030, "0B0B0B"},
      {"the logon's serial found again", u"Operator1", kOid, std::string("\x2C\x1B\x0A", 3), "", y2030, "0A1B2C"},
      {"a serial cut at a zero byte", u"", kOid, "\xAB", "7800AB", y2030, "7800AB"},
      {"a serial cut to nothing", u"ZeroLow", kOid, "", "", y2030, "5500"},
      {"a serial of no certificate", u"", kOid, "\x01\x02", "", y2030, "none"},
      {"no such subject", u"Operator3", kOid, std::nullopt, "", y2030, "none"},
  };
  for (const auto& c : cases) {
    Environment env;
    env.log.clock.SetNow(c.now);
    for (std::size_t i = 0; i < all.size(); ++i) env.PutCertificate(std::to_string(10 + i) + ".pem", all[i]);
    Settings settings;
    auto directory = std::make_shared<win::TFakeDirectory>();
    TCertificateOperator op(settings.Get(), directory);
    TConnectionInformation session;
    session.AllowedSerials = c.allowed;
    const AnsiString serial = c.serial.value_or("");
    auto cert = op.FindCertificate(c.subject, c.oid, c.serial ? &serial : nullptr, &session);
    EXPECT_EQ(Hex(cert), c.found) << c.name;
    if (cert) {
      EXPECT_EQ(cert->PublicKeyAlgorithm, c.oid) << c.name;
      EXPECT_TRUE(env.Logged("TCertificateOperator::FindCertificate founded in local store for ")) << c.name;
      EXPECT_TRUE(directory->Calls().opened.empty()) << c.name;
    }
    TCertificateOperator::FreeCertificate(cert);
    EXPECT_TRUE(env.Logged("TCertificateOperator::FindCertificate end")) << c.name;
  }
}

TEST(Transport, CertificateSettingsAndHostList) {
  struct Case {
    String hosts, port;
    AnsiString completed;
    int portValue;
  } cases[] = {
      {u"h1:389,h2", u"", "h1:389,h2:62222", 62222},
      {u"h1", u"abc", "h1:62222", 62222},
      {u"h1:389", u"", "h1:389", 62222},
      {u"dir.example", u"1389", "dir.example:1389", 1389},
      {u"a,b:1,c", u"7", "a:7,b:1,c:7", 7},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.values = {{u"CERTEX_HOST", c.hosts}, {u"CERTEX_PORT", c.port}};
    TCertificateOperator op(settings.Get(), std::make_shared<win::TFakeDirectory>());
    EXPECT_EQ(op.CertexHost, c.completed);
    EXPECT_EQ(op.CertexPort, c.portValue);
  }
  Settings defaults;
  TCertificateOperator op(defaults.Get(), std::make_shared<win::TFakeDirectory>());
  EXPECT_EQ(op.KeyExchangeAlgId, kOid);
  EXPECT_EQ(op.CertStoreName, u"MY");
  defaults.values = {{u"CERT_STORE_NAME", u"Other"}, {u"KEY_EXCHAGE_ALGID", u"1.2.3"},
                     {u"SERVER_CERTIFICATE_NAME", u"srv"}};
  TCertificateOperator set(defaults.Get(), std::make_shared<win::TFakeDirectory>());
  EXPECT_EQ(set.KeyExchangeAlgId, "1.2.3");
  EXPECT_EQ(set.CertStoreName, u"Other");
  EXPECT_EQ(set.ServerCertificateName, "srv");
}

namespace {

// A directory of two servers: h1:389 refuses the bind, h2 on the default port holds the entries.
struct Directory {
  explicit Directory(std::map<AnsiString, std::vector<AnsiString>> entries, String hosts = u"h1:389,h2") {
    settings.values = {{u"CERTEX_HOST", hosts}};
    fake->AddServer("h1", 389, {false, {}});
    fake->AddServer("h2", 62222, {true, std::move(entries)});
  }
  CertificatePtr Find(const String& subject, const AnsiString* serial = nullptr) {
    TCertificateOperator op(settings.Get(), fake);
    session.SessionId = u"PIN-0042";
    return op.FindCertificate(subject, kOid, serial, &session);
  }
  Environment env;
  Settings settings;
  std::shared_ptr<win::TFakeDirectory> fake = std::make_shared<win::TFakeDirectory>();
  TConnectionInformation session;
};

}  // namespace

TEST(Transport, CertificateDirectoryFallback) {
  const AnsiString dn = "C=KZ;O=ZQV;CN=Operator1";
  {
    Directory d({{dn, {Fixture("operator1-rsa.der"), "garbage", Fixture("bundle.p7b") + "junk", Fixture("operator1.der")}}});
    d.env.PutCertificate("x.pem", "operator2.pem");  // the store has someone else only
    auto cert = d.Find(u"Operator1");
    EXPECT_EQ(Hex(cert), "0A1B2C");
    const auto calls = d.fake->Calls();
    EXPECT_EQ(calls.opened, (std::vector<AnsiString>{"h1:389", "h2:62222"}));
    EXPECT_EQ(calls.searched, (std::vector<AnsiString>{dn}));
    EXPECT_EQ(calls.connections, 0);
    EXPECT_TRUE(d.env.Logged("ldap://h2:62222/C=KZ;O=ZQV;CN=Operator1?userCertificate?base"));
    EXPECT_TRUE(d.env.Logged("founded in certex store for Operator1|44"));
    EXPECT_EQ(d.env.CountLogged("skipped in directory"), 2u);
    EXPECT_FALSE(d.env.Logged("PIN-0042"));
  }
  struct Case {
    const char* name;
    String subject;
    String prefix;
    AnsiString searched;
  } names[] = {
      {"a subject with CN= is the name", u"cn=Operator1, o=ZQV", u"", "cn=Operator1, o=ZQV"},
      {"the default prefix", u"Operator1", u"", "C=KZ;O=ZQV;CN=Operator1"},
      {"the prefix setting", u"Operator1", u"CN=", "CN=Operator1"},
      {"a name with URL characters stays a value", u"Op?x/y#z", u"", "C=KZ;O=ZQV;CN=Op?x/y#z"},
  };
  for (const auto& c : names) {
    Directory d({});
    d.settings.values[u"DNPrefix"] = c.prefix;
    EXPECT_FALSE(d.Find(c.subject)) << c.name;
    EXPECT_EQ(d.fake->Calls().searched, (std::vector<AnsiString>{c.searched})) << c.name;
  }
}

TEST(Transport, CertificateDirectoryEnds) {
  const AnsiString dn = "C=KZ;O=ZQV;CN=Operator1";
  {
    // Only other algorithms: the walk starts over until the limit.
    Directory d({{dn, {Fixture("operator1-rsa.der"), Fixture("operator1-old.der")}}});
    EXPECT_FALSE(d.Find(u"Operator1"));
    EXPECT_GT(d.env.CountLogged("TCertificateOperator::FindCertificate not found 2148081668"), 3000u);
    EXPECT_EQ(d.fake->Calls().connections, 0);
  }
  {
    // The serial decides; a wrong one is named in the log.
    Directory d({{dn, {Fixture("zero-inside-2.der"), Fixture("operator1.der")}}});
    const AnsiString serial = std::string("\x2C\x1B\x0A", 3);
    EXPECT_EQ(Hex(d.Find(u"Operator1", &serial)), "0A1B2C");
    EXPECT_TRUE(d.env.Logged("certificate with wrong serial - 171 ser1 "));
    const AnsiString zero = "\xAB";
    EXPECT_EQ(Hex(d.Find(u"Operator1", &zero)), "7800AB");
  }
  {
    Directory d({{dn, {Fixture("operator1.der")}}}, u"h1:389");
    EXPECT_FALSE(d.Find(u"Operator1"));  // the only server refuses the bind
    EXPECT_EQ(d.fake->Calls().opened.size(), 1u);
    EXPECT_TRUE(d.fake->Calls().searched.empty());
  }
  {
    Directory d({{dn, {Fixture("operator1.der")}}}, u"h1:x389,h2");
    EXPECT_FALSE(d.Find(u"Operator1"));  // a port that is no number ends the search
    EXPECT_TRUE(d.fake->Calls().opened.empty());
  }
  {
    // An entry of endless values: only the first ones are looked at.
    std::vector<AnsiString> many(win::kMaxDirectoryValues, Fixture("operator1-rsa.der"));
    many.push_back(Fixture("operator1.der"));
    Directory d({{dn, many}});
    EXPECT_FALSE(d.Find(u"Operator1"));
    EXPECT_TRUE(d.env.Logged("values past the first 64"));
    many.erase(many.begin());
    Directory within({{dn, many}});
    EXPECT_EQ(Hex(within.Find(u"Operator1")), "0A1B2C");
  }
  {
    Directory d({});
    EXPECT_FALSE(d.Find(String(250, u'x')));  // longer than the address could hold
    EXPECT_TRUE(d.fake->Calls().opened.empty());
    EXPECT_TRUE(d.Find(String(240, u'x')) == nullptr);
    EXPECT_EQ(d.fake->Calls().searched.size(), 1u);
  }
}
