/*
 * Builds a self-signed CA and a server certificate signed by it, then writes both and the server's
 * key as PEM files. MakeCerts runs the steps in order: keys, CA, leaf, PEM text, files. NewCert
 * fills in the fields, AddExt adds the extensions, and signing comes last because the signature
 * covers everything before it. The CA's private key is not returned or written; it is freed when
 * MakeCerts returns.
 */
#include "httpclient/testing/certs.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "base/files.h"
#include "base/random.h"

namespace brm::httpclient::testing {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

// The context gives OpenSSL the certificates from which it computes "hash" (from the subject's
// key) and "keyid:always" (from the issuer's key identifier). X509_add_ext stores a copy, so the
// extension is freed here whether or not adding it worked.
bool AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Cert NewCert(const std::string& cn, EVP_PKEY* key, X509* issuer) {
  Cert cert(X509_new());
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  std::string serial = RandomBytes(16);
  // Clearing the top bit, e.g. 0xff to 0x7f, keeps the serial's DER form within 16 bytes, with no
  // leading zero byte to mark it positive.
  serial[0] = static_cast<char>(serial[0] & 0x7f);
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()),
                         static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()),
                             -1, -1, 0);
  // Without an issuer the certificate names itself as issuer, which makes it self-signed; its own
  // subject must therefore be filled in first.
  X509_set_issuer_name(cert.get(),
                       issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

// The PEM text that write puts into a memory BIO.
template <typename Write>
std::string Pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
  std::string out(data, n);
  BIO_free(bio);
  return out;
}

std::string CertPem(X509* cert) {
  return Pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
}

std::string KeyPem(EVP_PKEY* key) {
  return Pem([&](BIO* bio) {
    // No cipher is given, so the key is written unencrypted and a server can load it without a
    // password.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace

Result<TestCerts> MakeCerts(const std::string& dir,
                            const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ips) {
  Key ca_key = NewKey();
  Key leaf_key = NewKey();
  if (!ca_key || !leaf_key) return Error("certs: cannot make a key");

  Cert ca = NewCert("Test CA", ca_key.get(), nullptr);
  // The subject key identifier must be in place before the leaf is built, because the leaf's
  // "keyid:always" is taken from it and fails without it.
  if (!AddExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExt(ca.get(), ca.get(), NID_key_usage,
              "critical,keyCertSign,cRLSign") ||
      !AddExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash")) {
    return Error("certs: cannot add the CA's extensions");
  }
  if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    return Error("certs: cannot sign the CA");
  }

  std::string san;
  for (const auto& d : dns_names)
    san += (san.empty() ? "" : ",") + ("DNS:" + d);
  for (const auto& i : ips) san += (san.empty() ? "" : ",") + ("IP:" + i);
  std::string cn =
      dns_names.empty() ? (ips.empty() ? "server" : ips[0]) : dns_names[0];
  Cert leaf = NewCert(cn, leaf_key.get(), ca.get());
  if (!AddExt(leaf.get(), ca.get(), NID_basic_constraints,
              "critical,CA:FALSE") ||
      !AddExt(leaf.get(), ca.get(), NID_key_usage,
              "critical,digitalSignature") ||
      !AddExt(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExt(leaf.get(), ca.get(), NID_authority_key_identifier,
              "keyid:always") ||
      (!san.empty() &&
       !AddExt(leaf.get(), ca.get(), NID_subject_alt_name, san))) {
    return Error("certs: cannot add the certificate's extensions");
  }
  // Signed with the CA's key, not the leaf's, so a client that trusts the CA can verify it.
  if (X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) == 0) {
    return Error("certs: cannot sign the certificate");
  }

  TestCerts out;
  out.ca_pem = CertPem(ca.get());
  out.cert_pem = CertPem(leaf.get());
  out.key_pem = KeyPem(leaf_key.get());
  out.ca_file = dir + "/ca.pem";
  out.cert_file = dir + "/cert.pem";
  out.key_file = dir + "/key.pem";
  BRM_RETURN_IF_ERROR(WriteFileAtomic(out.ca_file, out.ca_pem, {0644, 0}));
  BRM_RETURN_IF_ERROR(WriteFileAtomic(out.cert_file, out.cert_pem, {0644, 0}));
  BRM_RETURN_IF_ERROR(WriteFileAtomic(out.key_file, out.key_pem, {0600, 0}));
  return out;
}

}  // namespace brm::httpclient::testing
