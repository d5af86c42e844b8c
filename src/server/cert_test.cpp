#include "server/cert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <string>

#include "base/files.h"
#include "base/ip.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"

namespace brm::server {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// The certificate of a PEM text, parsed independently of the code under
// test.
struct Parsed {
  X509* x = nullptr;
  ~Parsed() { X509_free(x); }
};

void Parse(const std::string& pem, Parsed* out) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  out->x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(out->x, nullptr);
}

std::string DerSha256(X509* x) {
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(n), digest);
  OPENSSL_free(der);
  return HexEncode(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

class CertTest : public ::testing::Test {
 protected:
  std::string Dir() const { return tmp_.File("tls"); }
  std::string CertPath() const { return Dir() + "/cert.pem"; }
  std::string KeyPath() const { return Dir() + "/key.pem"; }

  testutil::TempDir tmp_;
};

TEST_F(CertTest, FirstStartMakesThePairWithTheirModes) {
  auto c = LoadOrCreateCert(Dir());
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(ModeOf(Dir()), 0700u);
  EXPECT_EQ(ModeOf(KeyPath()), 0600u);
  EXPECT_EQ(ModeOf(CertPath()), 0644u);
  EXPECT_FALSE(Exists(KeyPath() + ".tmp"));
  EXPECT_FALSE(Exists(CertPath() + ".tmp"));

  auto cert_pem = ReadFile(CertPath());
  auto key_pem = ReadFile(KeyPath());
  ASSERT_TRUE(cert_pem.ok() && key_pem.ok());
  EXPECT_THAT(*cert_pem, StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_THAT(*key_pem, StartsWith("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_EQ(c->cert_pem, *cert_pem);
  EXPECT_EQ(c->key_pem, *key_pem);

  Parsed p;
  Parse(*cert_pem, &p);
  EXPECT_EQ(c->fingerprint, DerSha256(p.x));
  EXPECT_EQ(c->fingerprint.size(), 64u);
}

TEST_F(CertTest, TheCertificateIsAsLANModeNeedsIt) {
  time_t before = time(nullptr);
  auto c = LoadOrCreateCert(Dir());
  ASSERT_TRUE(c.ok()) << c.error().text();
  Parsed p;
  Parse(c->cert_pem, &p);
  X509* x = p.x;

  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn,
                            sizeof cn);
  EXPECT_STREQ(cn, "Brindlemarsh");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)),
            0);
  EVP_PKEY* pub = X509_get0_pubkey(x);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(X509_verify(x, pub), 1);  // signed with its own key
  char group[32] = {};
  size_t glen = 0;
  EVP_PKEY_get_group_name(pub, group, sizeof group, &glen);
  EXPECT_STREQ(group, "prime256v1");

  // Valid from an hour ago for two calendar years.
  int day = 0, sec = 0;
  ASN1_TIME* start = ASN1_TIME_set(nullptr, before - 3600);
  ASSERT_EQ(ASN1_TIME_diff(&day, &sec, start, X509_get0_notBefore(x)), 1);
  EXPECT_EQ(day, 0);
  EXPECT_LE(std::abs(sec), 5);
  ASN1_TIME_diff(&day, &sec, X509_get0_notBefore(x), X509_get0_notAfter(x));
  EXPECT_TRUE(day == 730 || day == 731) << day;
  ASN1_TIME_free(start);

  // A serial below 2^127.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  EXPECT_LE(BN_num_bits(serial), 127);
  EXPECT_FALSE(BN_is_negative(serial));
  BN_free(serial);

  EXPECT_EQ(X509_get_key_usage(x), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_EQ(X509_get_extended_key_usage(x),
            static_cast<uint32_t>(XKU_SSL_SERVER));

  std::set<std::string> dns;
  std::set<std::string> ips;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
    if (gn->type == GEN_DNS) {
      dns.insert(
          reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)));
    } else if (gn->type == GEN_IPADD) {
      auto ip = IPAddr::FromBytes(std::string_view(
          reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.iPAddress)),
          ASN1_STRING_length(gn->d.iPAddress)));
      ASSERT_TRUE(ip.has_value());
      ips.insert(ip->String());
    }
  }
  GENERAL_NAMES_free(names);
  EXPECT_TRUE(dns.count("localhost"));
  auto host = HostName();
  ASSERT_TRUE(host.ok());
  EXPECT_TRUE(dns.count(*host)) << *host;
  EXPECT_TRUE(dns.count(*host + ".local")) << *host;
  EXPECT_TRUE(ips.count("127.0.0.1"));
  auto local = LocalAddresses();
  ASSERT_TRUE(local.ok());
  for (const IPAddr& ip : *local)
    EXPECT_TRUE(ips.count(ip.String())) << ip.String();
}

TEST_F(CertTest, ASecondStartLoadsTheSamePair) {
  auto first = LoadOrCreateCert(Dir());
  ASSERT_TRUE(first.ok());
  auto second = LoadOrCreateCert(Dir());
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_EQ(second->key_pem, first->key_pem);
}

TEST_F(CertTest, AMissingCertificateMakesANewKeyToo) {
  auto first = LoadOrCreateCert(Dir());
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(::unlink(CertPath().c_str()), 0);
  auto second = LoadOrCreateCert(Dir());
  ASSERT_TRUE(second.ok()) << second.error().text();
  EXPECT_NE(second->fingerprint, first->fingerprint);
  EXPECT_NE(second->key_pem, first->key_pem);
}

TEST_F(CertTest, ABrokenPairIsALoadErrorNeverRepaired) {
  auto first = LoadOrCreateCert(Dir());
  ASSERT_TRUE(first.ok());
  auto cert = ReadFile(CertPath());
  ASSERT_TRUE(cert.ok());

  // key.pem gone.
  ASSERT_EQ(::unlink(KeyPath().c_str()), 0);
  auto missing = LoadOrCreateCert(Dir());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(Is(missing.error(), ErrNotExist)) << missing.error().text();
  EXPECT_FALSE(Exists(KeyPath()));
  EXPECT_EQ(*ReadFile(CertPath()), *cert);

  // key.pem of another pair.
  testutil::TempDir other;
  auto pair = LoadOrCreateCert(other.path());
  ASSERT_TRUE(pair.ok());
  ASSERT_TRUE(WriteFileAtomic(KeyPath(), pair->key_pem).ok());
  auto mismatch = LoadOrCreateCert(Dir());
  ASSERT_FALSE(mismatch.ok());
  EXPECT_THAT(mismatch.error().text(), HasSubstr("does not match"));

  // A cert.pem that is not PEM.
  ASSERT_TRUE(WriteFileAtomic(CertPath(), "not a certificate").ok());
  auto garbage = LoadOrCreateCert(Dir());
  ASSERT_FALSE(garbage.ok());
  EXPECT_THAT(garbage.error().text(), HasSubstr("no PEM certificate"));
}

}  // namespace
}  // namespace brm::server
