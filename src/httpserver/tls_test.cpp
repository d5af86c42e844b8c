// TLS listeners: TLS 1.3 only, no protocol negotiation, and the handshake
// under the head time-out.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/testing/temp_dir.h"
#include "httpclient/client.h"
#include "httpclient/testing/certs.h"
#include "httpserver/mux.h"
#include "httpserver/server.h"
#include "httpserver/testing/local_server.h"
#include "httpserver/testing/raw_client.h"

namespace brm::httpserver {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LocalServer;

TlsConfig Pem(std::string cert, std::string key) {
  TlsConfig tls;
  tls.cert_pem = std::move(cert);
  tls.key_pem = std::move(key);
  return tls;
}

// Fixture with fresh certificates and one route that tells whether the request came over TLS.
// Servers are locals of the test bodies, so they are gone before mux_ and dir_ are destroyed.
class TlsTest : public ::testing::Test {
 protected:
  TlsTest() {
    auto certs = httpclient::testing::MakeCerts(dir_.path(), {"localhost"},
                                                {"127.0.0.1"});
    EXPECT_TRUE(certs.ok());
    certs_ = *certs;
    mux_.Handle("GET /where", [](ResponseWriter& w, Request& r) {
      (void)w.Write(r.tls() ? "tls" : "plain");
    });
  }

  ServerOptions Options() {
    ServerOptions o;
    o.handler = mux_.AsHandler();
    return o;
  }

  // A TLS client of OpenSSL's own, limited to one protocol version and
  // offering ALPN "h2" and "http/1.1". Returns the handshake's result and,
  // when it succeeds, the protocol the server selected and the answer to
  // one request.
  struct Handshake {
    // The other fields keep these defaults when the handshake fails.
    bool ok = false;
    std::string alpn;
    int version = 0;
    std::string answer;
  };
  Handshake Connect(int port, int version) {
    Handshake out;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Minimum and maximum are the same, so the handshake can succeed only with exactly this
    // version.
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    // The checks here concern version and ALPN, so the client accepts the test certificate without
    // knowing its CA.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // ALPN wire format: each name follows a byte with its length, 2 for "h2" and 8 for "http/1.1".
    // The size passed below leaves out the literal's closing NUL, giving 12 bytes.
    static const unsigned char kAlpn[] = "\x02h2\x08http/1.1";
    SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    out.ok = SSL_connect(ssl) == 1;
    if (out.ok) {
      const unsigned char* proto = nullptr;
      unsigned int len = 0;
      // When the server selects nothing, len is 0 and alpn stays empty.
      SSL_get0_alpn_selected(ssl, &proto, &len);
      out.alpn.assign(reinterpret_cast<const char*>(proto), len);
      out.version = SSL_version(ssl);
      // "Connection: close" asks the server to end the connection after the answer, which is what
      // ends the SSL_read() loop below.
      std::string req =
          "GET /where HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      SSL_write(ssl, req.data(), static_cast<int>(req.size()));
      char buf[4096];
      int n;
      while ((n = SSL_read(ssl, buf, sizeof buf)) > 0)
        out.answer.append(buf, n);
    }
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(ctx);
    // OpenSSL keeps errors in a queue per thread. An expected handshake failure would otherwise
    // leave entries that confuse later calls on this thread.
    ERR_clear_error();
    return out;
  }

  testutil::TempDir dir_;
  httpclient::testing::TestCerts certs_;
  Mux mux_;
};

// Checks the listener from two sides: the project's own client, which is given the test CA, and a
// bare OpenSSL client that shows the version, the ALPN choice and the raw bytes of the answer.
TEST_F(TlsTest, SpeaksHttp11OverTls13Only) {
  TlsConfig tls = Pem(certs_.cert_pem, certs_.key_pem);
  LocalServer srv(Options(), &tls);

  httpclient::ClientOptions options;
  options.ca_pem = certs_.ca_pem;
  httpclient::Client client(options);
  auto got = client.Get(Context::Background(), srv.URL("/where"));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->body, "tls");
  EXPECT_EQ(got->proto, "HTTP/1.1");

  Handshake v13 = Connect(srv.port(), TLS1_3_VERSION);
  ASSERT_TRUE(v13.ok);
  EXPECT_EQ(v13.version, TLS1_3_VERSION);
  EXPECT_EQ(v13.alpn, "");  // nothing negotiated, so HTTP/1.1
  EXPECT_THAT(v13.answer, HasSubstr("HTTP/1.1 200 OK\r\n"));
  // The blank line that ends the head must be followed directly by the body.
  EXPECT_THAT(v13.answer, HasSubstr("\r\n\r\ntls"));

  EXPECT_FALSE(Connect(srv.port(), TLS1_2_VERSION).ok);
}

// The caller's context is built without any version limit, so the refusal of TLS 1.2 at the end
// must come from what the listener does with it.
TEST_F(TlsTest, RaisesAnApplicationContextToTls13) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx, certs_.cert_file.c_str()),
            1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, certs_.key_file.c_str(),
                                        SSL_FILETYPE_PEM),
            1);
  TlsConfig tls;
  tls.ssl_ctx = ctx;
  LocalServer srv(Options(), &tls);
  SSL_CTX_free(ctx);  // the listener holds its own reference
  EXPECT_TRUE(Connect(srv.port(), TLS1_3_VERSION).ok);
  EXPECT_FALSE(Connect(srv.port(), TLS1_2_VERSION).ok);
}

// The client connects but never sends a ClientHello, so only a time-out can end the handshake. The
// wait of 5 s is far above the 300 ms limit, which leaves room for a slow machine.
TEST_F(TlsTest, BoundsTheHandshakeByTheHeadTimeout) {
  TlsConfig tls = Pem(certs_.cert_pem, certs_.key_pem);
  ServerOptions o = Options();
  o.header_timeout = 300ms;
  LocalServer srv(std::move(o), &tls);
  testing::RawClient silent(srv.port());
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.WaitClosed(5s));
}

// Uses Server directly, since LocalServer aborts the program when Listen() fails.
TEST_F(TlsTest, RefusesABadCertificateAtListen) {
  Server srv(Options());
  // The CA's PEM stands where the private key belongs, so the pair cannot be used.
  TlsConfig wrong_key = Pem(certs_.cert_pem, certs_.ca_pem);
  EXPECT_FALSE(srv.Listen("127.0.0.1:0", &wrong_key).ok());
  // Here the key is good and the certificate is not PEM at all; the error text must name the
  // certificate as the part that failed.
  TlsConfig garbage = Pem("not a certificate", certs_.key_pem);
  Result<void> listened = srv.Listen("127.0.0.1:0", &garbage);
  ASSERT_FALSE(listened.ok());
  EXPECT_THAT(listened.error().text(),
              HasSubstr("tls: loading the certificate"));
}

}  // namespace
}  // namespace brm::httpserver
