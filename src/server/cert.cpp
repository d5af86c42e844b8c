#include "server/cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <vector>

#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
#include "base/ip.h"

namespace brm::server {

namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Names =
    std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// The first queued OpenSSL error as text, for messages that name what
// failed ("lan certificate: sign: ...").
std::string SslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

Error Failed(std::string_view what) {
  return Errorf("lan certificate: %s: %s", what, SslError());
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

// Two calendar years after t, in UTC; a 29 February becomes 1 March.
time_t TwoYearsAfter(time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  tm.tm_year += 2;
  return timegm(&tm);
}

Result<void> AddExtension(X509* x, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return Failed("extension");
  int ok = X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  if (!ok) return Failed("extension");
  return Ok();
}

Result<void> AddDNSName(GENERAL_NAMES* names, const std::string& name) {
  GENERAL_NAME* gn = GENERAL_NAME_new();
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  if (gn == nullptr || s == nullptr ||
      !ASN1_STRING_set(s, name.data(), static_cast<int>(name.size()))) {
    GENERAL_NAME_free(gn);
    ASN1_IA5STRING_free(s);
    return Failed("names");
  }
  GENERAL_NAME_set0_value(gn, GEN_DNS, s);
  sk_GENERAL_NAME_push(names, gn);
  return Ok();
}

Result<void> AddIPName(GENERAL_NAMES* names, const IPAddr& ip) {
  GENERAL_NAME* gn = GENERAL_NAME_new();
  ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
  std::string_view bytes = ip.bytes();
  if (gn == nullptr || s == nullptr ||
      !ASN1_OCTET_STRING_set(
          s, reinterpret_cast<const unsigned char*>(bytes.data()),
          static_cast<int>(bytes.size()))) {
    GENERAL_NAME_free(gn);
    ASN1_OCTET_STRING_free(s);
    return Failed("names");
  }
  GENERAL_NAME_set0_value(gn, GEN_IPADD, s);
  sk_GENERAL_NAME_push(names, gn);
  return Ok();
}

Result<void> AddSubjectAltNames(X509* x) {
  Names names(sk_GENERAL_NAME_new_null());
  if (names == nullptr) return Failed("names");
  BRM_RETURN_IF_ERROR(AddDNSName(names.get(), "localhost"));
  if (auto host = HostName(); host.ok() && !host->empty()) {
    BRM_RETURN_IF_ERROR(AddDNSName(names.get(), *host));
    BRM_RETURN_IF_ERROR(AddDNSName(names.get(), *host + ".local"));
  }
  // An unreadable interface list leaves the certificate without addresses.
  if (auto addrs = LocalAddresses(); addrs.ok()) {
    for (const IPAddr& ip : *addrs) {
      BRM_RETURN_IF_ERROR(AddIPName(names.get(), ip));
    }
  }
  if (!X509_add1_ext_i2d(x, NID_subject_alt_name, names.get(), 0,
                         X509V3_ADD_DEFAULT)) {
    return Failed("names");
  }
  return Ok();
}

Result<X509Ptr> BuildCertificate(EVP_PKEY* key) {
  X509Ptr x(X509_new());
  if (x == nullptr || !X509_set_version(x.get(), X509_VERSION_3)) {
    return Failed("certificate");
  }
  // A random serial from 0 up to but not including 2^127.
  Bignum serial(BN_new());
  if (serial == nullptr ||
      !BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x.get())) ==
          nullptr) {
    return Failed("serial number");
  }
  X509_NAME* name = X509_get_subject_name(x.get());
  if (!X509_NAME_add_entry_by_txt(
          name, "CN", MBSTRING_UTF8,
          reinterpret_cast<const unsigned char*>("Brindlemarsh"), -1, -1, 0) ||
      !X509_set_issuer_name(x.get(), name)) {
    return Failed("subject");
  }
  time_t now = time(nullptr);
  if (ASN1_TIME_set(X509_getm_notBefore(x.get()), now - 3600) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x.get()), TwoYearsAfter(now)) ==
          nullptr) {
    return Failed("validity");
  }
  if (!X509_set_pubkey(x.get(), key)) return Failed("public key");
  BRM_RETURN_IF_ERROR(
      AddExtension(x.get(), NID_key_usage, "critical,digitalSignature"));
  BRM_RETURN_IF_ERROR(AddExtension(x.get(), NID_ext_key_usage, "serverAuth"));
  BRM_RETURN_IF_ERROR(AddSubjectAltNames(x.get()));
  if (X509_sign(x.get(), key, EVP_sha256()) == 0) return Failed("sign");
  return x;
}

Result<X509Ptr> ParseCertificate(const std::string& pem,
                                 const std::string& path) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (x == nullptr) {
    ERR_clear_error();
    return Errorf("lan certificate: %s holds no PEM certificate", path);
  }
  return x;
}

Result<PKey> ParseKey(const std::string& pem, const std::string& path) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (key == nullptr) {
    ERR_clear_error();
    return Errorf("lan certificate: %s holds no PEM private key", path);
  }
  return key;
}

Result<std::string> Der(X509* x) {
  int n = i2d_X509(x, nullptr);
  if (n <= 0) return Failed("encode");
  std::string der(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509(x, &p) != n) return Failed("encode");
  return der;
}

}  // namespace

Result<void> CreateCert(const std::string& folder, const std::string& cert_path,
                        const std::string& key_path) {
  BRM_RETURN_IF_ERROR(MakeDirs(folder, 0700));
  PKey key(EVP_EC_gen("P-256"));
  if (key == nullptr) return Failed("key");
  BRM_ASSIGN_OR_RETURN(X509Ptr x, BuildCertificate(key.get()));

  // The traditional form of an EC key is SEC 1, "EC PRIVATE KEY".
  Bio key_bio(BIO_new(BIO_s_mem()));
  if (key_bio == nullptr ||
      !PEM_write_bio_PrivateKey_traditional(key_bio.get(), key.get(), nullptr,
                                            nullptr, 0, nullptr, nullptr)) {
    return Failed("encode key");
  }
  Bio cert_bio(BIO_new(BIO_s_mem()));
  if (cert_bio == nullptr || !PEM_write_bio_X509(cert_bio.get(), x.get())) {
    return Failed("encode certificate");
  }
  // key.pem first: a pair is only ever made when cert.pem is missing, so a
  // crash between the two writes just makes a new pair at the next start.
  BRM_RETURN_IF_ERROR(WriteFileAtomic(key_path, BioText(key_bio.get()),
                                      {.mode = 0600, .dir_mode = 0}));
  return WriteFileAtomic(cert_path, BioText(cert_bio.get()),
                         {.mode = 0644, .dir_mode = 0});
}

Result<Certificate> LoadOrCreateCert(const std::string& folder) {
  std::string cert_path = folder + "/cert.pem";
  std::string key_path = folder + "/key.pem";
  struct stat st {};
  if (::stat(cert_path.c_str(), &st) != 0 && errno == ENOENT) {
    BRM_RETURN_IF_ERROR(CreateCert(folder, cert_path, key_path));
  }
  Certificate c;
  BRM_ASSIGN_OR_RETURN(c.cert_pem, ReadFile(cert_path));
  BRM_ASSIGN_OR_RETURN(c.key_pem, ReadFile(key_path));
  BRM_ASSIGN_OR_RETURN(X509Ptr x, ParseCertificate(c.cert_pem, cert_path));
  BRM_ASSIGN_OR_RETURN(PKey key, ParseKey(c.key_pem, key_path));
  if (X509_check_private_key(x.get(), key.get()) != 1) {
    ERR_clear_error();
    return Errorf("lan certificate: %s does not match %s", key_path, cert_path);
  }
  BRM_ASSIGN_OR_RETURN(c.der, Der(x.get()));
  BRM_ASSIGN_OR_RETURN(c.fingerprint, Sha256Hex(c.der));
  return c;
}

}  // namespace brm::server
