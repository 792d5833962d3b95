// Certificates as the store and the directory read them: the formats, the facts read, the store's
// folder and its find by subject.

#include "Platform/Rtl/Files.h"
#include "Platform/Win/Certificates.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(fs::path(VESK_TEST_CERTS) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UserDir {
 public:
  UserDir() {
    std::string pattern = (fs::temp_directory_path() / "vesk-certs-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    rtl::SetUserDataDir(rtl::Utf8ToString(path_.string()));
  }
  ~UserDir() {
    rtl::SetUserDataDir(String());
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  void Put(const std::string& store, const std::string& name, const std::string& bytes) const {
    fs::create_directories(path_ / "certificates" / store);
    std::ofstream(path_ / "certificates" / store / name, std::ios::binary) << bytes;
  }

 private:
  fs::path path_;
};

}  // namespace

TEST(Certificates, FactsReadFromACertificate) {
  String error;
  auto certs = win::DecodeCertificates(Fixture("operator1.der"), &error);
  ASSERT_EQ(certs.size(), 1u) << rtl::StringToUtf8(error);
  const TCertificateContext& c = *certs[0];
  // 0A1B2C most significant first, as the platform gives it least significant first.
  EXPECT_EQ(c.SerialNumber, std::string("\x2C\x1B\x0A", 3));
  EXPECT_EQ(c.PublicKeyAlgorithm, "1.3.6.1.4.1.6801.1.8.8");
  EXPECT_EQ(c.Subject, u"KZ, ZQV, Operator1");
  EXPECT_DOUBLE_EQ(c.NotBefore, EncodeDate(2020, 1, 1));
  EXPECT_DOUBLE_EQ(c.NotAfter, EncodeDate(2079, 12, 31) + EncodeTime(23, 59, 59, 0));
  EXPECT_EQ(c.Encoded, Fixture("operator1.der"));

  auto zero = win::DecodeCertificates(Fixture("zero-inside-1.pem"));
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0]->SerialNumber, std::string("\xAB\x00\x77", 3));
  auto rsa = win::DecodeCertificates(Fixture("operator1-rsa.pem"));
  ASSERT_EQ(rsa.size(), 1u);
  EXPECT_EQ(rsa[0]->PublicKeyAlgorithm, "1.2.840.113549.1.1.1");
}

TEST(Certificates, EveryFormatAndEveryBrokenOne) {
  const std::string der = Fixture("operator1.der");
  const std::string pem1 = Fixture("operator1.pem");
  const std::string pem2 = Fixture("operator2.pem");
  const std::string p7 = Fixture("bundle.p7b");
  std::string brokenPem = pem1;
  brokenPem[brokenPem.size() / 2] = '*';
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t count;
  } cases[] = {
      {"DER", der, 1},
      {"PEM", pem1, 1},
      {"two PEM certificates", pem1 + pem2, 2},
      {"PEM with text around", "issued to:\n" + pem1 + "\nend\n", 1},
      {"PKCS#7 bundle", p7, 2},
      {"empty", "", 0},
      {"garbage", "not a certificate at all", 0},
      {"truncated DER", der.substr(0, der.size() - 10), 0},
      {"DER with trailing bytes", der + "xyz", 0},
      {"PKCS#7 with garbage", p7 + std::string(40, '\x7F'), 0},
      {"PKCS#7 cut short", p7.substr(0, p7.size() / 2), 0},
      {"bad PEM body", brokenPem, 0},
      {"a good and a broken PEM certificate", pem2 + brokenPem, 0},
      {"a bare SEQUENCE", std::string("\x30\x03\x02\x01\x01", 5), 0},
      {"PEM within the size bound", pem1 + std::string(win::kMaxCertificateBytes - pem1.size(), '\n'), 1},
      {"PEM past the size bound", pem1 + std::string(win::kMaxCertificateBytes, '\n'), 0},
  };
  for (const auto& c : cases) {
    String error;
    const auto certs = win::DecodeCertificates(c.bytes, &error);
    EXPECT_EQ(certs.size(), c.count) << c.name;
    EXPECT_EQ(error.empty(), c.count > 0) << c.name;
  }
}

TEST(Certificates, StoreIsAFolderPerNameAndSkipsBrokenFiles) {
  UserDir dir;
  dir.Put("MY", "a.pem", Fixture("operator1.pem"));
  dir.Put("MY", "b.der", Fixture("operator2.der"));
  dir.Put("MY", "c.p7b", Fixture("bundle.p7b"));
  dir.Put("MY", "d.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  dir.Put("ROOT", "x.pem", Fixture("zero-low.pem"));
  dir.Put("MY", "e.pem", Fixture("operator1.pem") + std::string(win::kMaxCertificateBytes, ' '));

  std::vector<String> problems;
  auto store = win::TCertStore::OpenSystemStore(u"my", &problems);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Count(), 4);
  EXPECT_EQ(store->At(0).Subject, u"KZ, ZQV, Operator1");
  EXPECT_EQ(store->At(1).Subject, u"KZ, ZQV, Operator2");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].substr(0, 6), u"d.crt:");
  EXPECT_EQ(problems[1], u"e.pem: слишком большой");

  auto empty = win::TCertStore::OpenSystemStore(u"NOSUCH");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Count(), 0);
  for (const char16_t* bad : {u"", u"..", u"../MY", u"a/b"}) EXPECT_FALSE(win::TCertStore::OpenSystemStore(bad));
}

TEST(Certificates, FindBySubjectIgnoresCaseAndWalksOn) {
  UserDir dir;
  dir.Put("MY", "1.pem", Fixture("operator1.pem") + Fixture("operator2.pem") + Fixture("operator1-expired.pem"));
  auto store = win::TCertStore::OpenSystemStore(u"MY");
  ASSERT_EQ(store->Count(), 3);
  const String op1 = u"operator1", op = u"zqv, OPERATOR", none = u"Operator3", any;
  EXPECT_EQ(store->FindNext(-1, &op1), 0);
  EXPECT_EQ(store->FindNext(0, &op1), 2);
  EXPECT_EQ(store->FindNext(2, &op1), -1);
  EXPECT_EQ(store->FindNext(0, &op), 1);
  EXPECT_EQ(store->FindNext(-1, &none), -1);
  EXPECT_EQ(store->FindNext(1, &any), 2);
  EXPECT_EQ(store->FindNext(1, nullptr), 2);
}
