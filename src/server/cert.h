// The LAN certificate: the self-signed certificate and key that LAN mode
// serves HTTPS with, made on the first start and kept in the folder tls of
// the data folder as cert.pem (mode 0644, one "CERTIFICATE" block) and
// key.pem (mode 0600, one SEC 1 "EC PRIVATE KEY" block).
//
// A pair is made only when cert.pem is missing; an existing pair is used as
// it is on every start, whatever its dates or names, so the fingerprint the
// user compared once stays the same until cert.pem is removed. Each file is
// written through a temporary file and a rename, so a crash never leaves a
// half-written file that would stop every later start.
//
// Thread-safe: the functions share no state; two processes making a pair in
// one folder at once is not guarded against.
#ifndef BRM_SERVER_CERT_H_
#define BRM_SERVER_CERT_H_

#include <string>

#include "base/error.h"

namespace brm::server {

// A loaded certificate with its private key, as the TLS listener takes it.
struct Certificate {
  std::string cert_pem;  // the whole of cert.pem
  std::string key_pem;   // the whole of key.pem
  std::string der;       // the first certificate of cert.pem, DER
  // SHA-256 of der as 64 lower-case hexadecimal digits.
  std::string fingerprint;
};

// The pair in folder (cert.pem, key.pem), made first by CreateCert when
// cert.pem does not exist. A missing or unreadable key.pem, a file that is
// not PEM, or a key that does not match the certificate is an error; such a
// pair is never repaired here.
Result<Certificate> LoadOrCreateCert(const std::string& folder);

// Makes a new pair and writes key.pem, then cert.pem: an ECDSA P-256 key,
// a random serial below 2^127, subject and issuer "CN=Brindlemarsh", valid
// from an hour ago for two calendar years, key usage digital signature,
// extended key usage server authentication, the DNS names "localhost", the
// host name and the host name + ".local" (when the host name is known) and
// every address of the machine's interfaces. The folder is made with mode
// 0700 when missing. The first failure is returned.
Result<void> CreateCert(const std::string& folder, const std::string& cert_path,
                        const std::string& key_path);

}  // namespace brm::server

#endif  // BRM_SERVER_CERT_H_
