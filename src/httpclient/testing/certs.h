// Test certificates: a throw-away CA and a server certificate signed by it,
// so TLS tests can run a real HTTPS server on 127.0.0.1 and a client that
// trusts only that CA.
//
// MakeCerts writes ca.pem, cert.pem and key.pem into a folder and returns
// their paths and texts. Keys are ECDSA P-256; certificates are valid from
// an hour ago for a day. Thread-safe (no shared state).
#ifndef BRM_HTTPCLIENT_TESTING_CERTS_H_
#define BRM_HTTPCLIENT_TESTING_CERTS_H_

#include <string>
#include <vector>

#include "base/error.h"

namespace brm::httpclient::testing {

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

}  // namespace brm::httpclient::testing

#endif  // BRM_HTTPCLIENT_TESTING_CERTS_H_
