// Test certificates: a throw-away CA and a server certificate signed by it,
// so TLS tests can run a real HTTPS server on 127.0.0.1 and a client that
// trusts only that CA.
//
// MakeCerts writes ca.pem, cert.pem and key.pem into a folder and returns
// their paths and texts. Keys are ECDSA P-256; certificates are valid from
// an hour ago for a day. Thread-safe (no shared state).
#ifndef BRM_HTTP_TESTING_CERTS_H_
#define BRM_HTTP_TESTING_CERTS_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace brm::http::testing {

struct TestCerts {
  std::string ca_pem;
  std::string cert_pem;  // the server's certificate
  std::string key_pem;   // the server's private key
  std::string ca_file;
  std::string cert_file;
  std::string key_file;
};

// A CA and a leaf certificate whose subject alternative names are dns_names
// and ips (e.g. {"example.test", "localhost"}, {"127.0.0.1"}), written to
// dir (which must exist).
Result<TestCerts> MakeCerts(const std::string& dir,
                            const std::vector<std::string>& dns_names,
                            const std::vector<std::string>& ips);

// A folder under the system's temporary folder, removed with everything in
// it when the TempDir goes. Not copyable.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace brm::http::testing

#endif  // BRM_HTTP_TESTING_CERTS_H_
