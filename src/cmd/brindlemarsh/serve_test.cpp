// serve end to end: the real program on a free loopback port.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "aprs/testing/loopback.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/testing/temp_dir.h"
#include "cmd/brindlemarsh/testing/http.h"
#include "cmd/brindlemarsh/testing/run.h"
#include "rockblock/testing/fake_modem.h"

namespace brm::cli {
namespace {

using testing::Connect;
using testing::FreePort;
using testing::Get;
using testing::GetRequest;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::Process;
using ::testing::StartsWith;

// Starting includes writing the field guide and its index, which takes a
// while in a sanitizer build.
constexpr auto kStartTime = std::chrono::seconds(120);

// One HTTPS exchange without certificate checks: the answer, the TLS
// version and the SHA-256 of the server's certificate.
struct TlsAnswer {
  // The raw response, with status line, headers and body. It stays empty when the handshake fails,
  // as do the other two fields.
  std::string answer;
  std::string version;
  // Hex SHA-256 over the certificate's DER bytes, the form in which the log line is compared.
  std::string fingerprint;
};

TlsAnswer GetTls(int port, const std::string& path) {
  TlsAnswer out;
  // A new client context does not verify the peer by default, which is what lets the self-signed
  // certificate through.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  UniqueFd fd = Connect(port);
  // OpenSSL does not take ownership of a descriptor set this way; fd closes it when the function
  // returns, after the TLS objects are freed.
  SSL_set_fd(ssl, fd.get());
  if (SSL_connect(ssl) == 1) {
    out.version = SSL_get_version(ssl);
    // This call returns a reference of our own, which must be released with X509_free.
    X509* peer = SSL_get1_peer_certificate(ssl);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it has to be freed with
    // OPENSSL_free.
    int len = i2d_X509(peer, &der);
    out.fingerprint =
        Sha256Hex(std::string_view(reinterpret_cast<char*>(der), len))
            .value_or("");
    OPENSSL_free(der);
    X509_free(peer);
    std::string req = GetRequest(port, path);
    SSL_write(ssl, req.data(), static_cast<int>(req.size()));
    char buf[16384];
    // Reading goes on until SSL_read returns zero or less, at the end of the stream or on an
    // error, so an answer larger than the buffer is collected in pieces.
    int n;
    while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) out.answer.append(buf, n);
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return out;
}

class ServeTest : public ::testing::Test {
 protected:
  // Must be called before Start, because the program reads its settings as it starts.
  void WriteConfig(const std::string& json) {
    ASSERT_TRUE(WriteFileAtomic(tmp_.File("config.json"), json).ok());
  }
  // Launches the program and returns at once. A test has to wait for the serving line before it
  // connects.
  std::unique_ptr<Process> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--data", tmp_.path(), "serve"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(BRINDLEMARSH_BIN, args);
  }

  testutil::TempDir tmp_;
};

TEST_F(ServeTest, ServesThePagesAndStopsOnInterrupt) {
  // The port is chosen before the launch, so the test knows the address to put in the settings and
  // to connect to.
  int port = FreePort();
  WriteConfig(Sprintf("{\"listen\": \"127.0.0.1:%d\"}", port));
  // Arguments after the command word are ignored.
  auto p = Start({"extra", "words"});
  // Doubles as the signal that the server is ready. The words in brackets are those for a loopback
  // address without a login.
  std::string serving = Sprintf(
      "Brindlemarsh is serving http://127.0.0.1:%d (this computer only)\n",
      port);
  ASSERT_TRUE(p->WaitForErr(serving, kStartTime)) << p->err();

  // An empty zim folder gets the field guide, so the library has one book.
  std::string library = Sprintf("library: 1 book(s) in %s/zim\n", tmp_.path());
  EXPECT_THAT(p->err(), HasSubstr(library));
  // The library must be open before serving is announced, so the first request already finds the
  // books.
  EXPECT_LT(p->err().find(library), p->err().find(serving));
  // The last newline is trimmed first; otherwise Split would yield an empty final piece that
  // cannot match the time pattern.
  for (const std::string& line : Split(TrimSuffix(p->err(), "\n"), "\n")) {
    EXPECT_THAT(line, MatchesRegex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9] .*"));
  }

  std::string credits = Get(port, "/credits");
  EXPECT_THAT(credits, StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(credits, HasSubstr("Credits and licences"));
  std::string css = Get(port, "/static/app.css");
  EXPECT_THAT(css, StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(css, HasSubstr("Cache-Control: no-cache\r\n"));
  std::string status = Get(port, "/status");
  EXPECT_THAT(status, StartsWith("HTTP/1.1 301 "));
  EXPECT_THAT(status, HasSubstr("Location: /settings\r\n"));

  // An idle kept-alive connection does not hold the shutdown up.
  UniqueFd idle = Connect(port);
  ASSERT_TRUE(idle.valid());
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(std::chrono::seconds(15)), 0) << p->err();
  idle.reset();
  // The log goes to standard error, so standard output stays empty for the whole run.
  EXPECT_EQ(p->out(), "");
  EXPECT_FALSE(Connect(port).valid());  // nothing listens any more
  // The messaging hubs and the store create nothing until they save.
  for (const char* dir : {"aprs", "rockblock", "messages"}) {
    EXPECT_FALSE(Exists(tmp_.File(dir))) << dir;
  }
}

TEST_F(ServeTest, TheHubsLoadTheirStateAndNoRadioIsOpenedAtStart) {
  int port = FreePort();
  WriteConfig(Sprintf("{\"listen\": \"127.0.0.1:%d\"}", port));
  // A TNC and a modem, both saved as the devices to use: serve leaves them
  // alone until the user connects from a page.
  aprs::testing::Listener tnc;
  Result<std::unique_ptr<rockblock::testing::FakeModem>> modem =
      rockblock::testing::FakeModem::Start();
  ASSERT_TRUE(modem.ok()) << modem.error().text();
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("aprs/aprs.json"),
                              Sprintf("{\"device\": \"%s\"}", tnc.address()))
                  .ok());
  ASSERT_TRUE(
      WriteFileAtomic(tmp_.File("rockblock/rockblock.json"),
                      Sprintf("{\"device\": \"%s\", \"contacts\": ["
                              "{\"name\": \"Base\", \"serial\": \"7654321\"}, "
                              "{\"name\": \"wes\", \"serial\": \"1234567\"}]}",
                              (*modem)->device()))
          .ok());
  // Differs from the modem's contact "wes" only in case, to show that names are matched without
  // regard to case.
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("messages/contacts.json"),
                              R"([{"name": "Wes", "aprs": "W1AW"}])")
                  .ok());

  auto p = Start();
  ASSERT_TRUE(p->WaitForErr("Brindlemarsh is serving", kStartTime)) << p->err();
  // The RockBLOCK contacts joined the address book, but not under a name
  // that is taken already.
  Result<std::string> contacts = ReadFile(tmp_.File("messages/contacts.json"));
  ASSERT_TRUE(contacts.ok());
  // "wes" is dropped and not merged: the existing entry keeps its aprs address and gains no
  // rockblock number. "Base" is new and is appended after it.
  EXPECT_EQ(*contacts,
            "[\n"
            "  {\n"
            "    \"name\": \"Wes\",\n"
            "    \"aprs\": \"W1AW\"\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"Base\",\n"
            "    \"rockblock\": \"7654321\"\n"
            "  }\n"
            "]");
  struct stat st;
  ASSERT_EQ(stat(tmp_.File("messages/contacts.json").c_str(), &st), 0);
  // The address book is private data, so the rewritten file must be readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Ctrl-C ends serve with the APRS loop running.
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(std::chrono::seconds(15)), 0) << p->err();
  // No wait is needed here: had serve dialled the TNC, the connection would already be queued on
  // the listening socket.
  EXPECT_FALSE(tnc.Accept(std::chrono::milliseconds(0)).valid());
  // An empty command list shows that the modem was not spoken to, at start or at shutdown.
  EXPECT_THAT((*modem)->Commands(), ::testing::IsEmpty());
}

TEST_F(ServeTest, AContactsFileThatCannotBeWrittenDoesNotStopServe) {
  int port = FreePort();
  WriteConfig(Sprintf("{\"listen\": \"127.0.0.1:%d\"}", port));
  // One contact is needed here, as without it the store would have nothing to add and no reason to
  // write its file.
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("rockblock/rockblock.json"),
                              R"({"contacts": [{"name": "Base", )"
                              R"("serial": "7654321"}]})")
                  .ok());
  // The store's folder cannot be made: a file is in its way.
  ASSERT_TRUE(WriteFileAtomic(tmp_.File("messages"), "").ok());
  auto p = Start();
  ASSERT_TRUE(p->WaitForErr("Brindlemarsh is serving", kStartTime)) << p->err();
  EXPECT_THAT(Get(port, "/credits"), StartsWith("HTTP/1.1 200 "));
  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(std::chrono::seconds(15)), 0) << p->err();
}

TEST_F(ServeTest, LANModeServesHTTPSWithTheLoggedCertificate) {
  int port = FreePort();
  // The address is still loopback, so it is the lan setting and not the address that brings in
  // HTTPS and the login.
  WriteConfig(
      Sprintf("{\"listen\": \"127.0.0.1:%d\", \"lan\": {\"enabled\": true, "
              "\"password_hash\": "
              // The record of the password "right horse".
              "\"pbkdf2-sha256$100000$MDEyMzQ1Njc4OWFiY2RlZg$"
              "ArTNDcBmYj1I1O/Ck0pQDjWkUlWzb8U6Vho15ZOhWWE\"}}",
              port));
  auto p = Start();
  std::string serving = Sprintf(
      "Brindlemarsh is serving https://127.0.0.1:%d (login required)\n", port);
  ASSERT_TRUE(p->WaitForErr(serving, kStartTime)) << p->err();
  std::string err = p->err();
  const std::string prefix =
      "LAN mode: HTTPS with a self-signed certificate, SHA-256 fingerprint ";
  size_t at = err.find(prefix);
  ASSERT_NE(at, std::string::npos) << err;
  // The fingerprint is logged before the serving line, so a user has it at hand before opening the
  // page.
  EXPECT_LT(at, err.find(serving));
  std::string fingerprint = err.substr(at + prefix.size(), 64);
  // SHA-256 gives 32 bytes, or 64 hex digits. A newline right after them shows that nothing was
  // cut off by the substring above.
  EXPECT_EQ(err[at + prefix.size() + 64], '\n');

  TlsAnswer a = GetTls(port, "/login");
  EXPECT_EQ(a.version, "TLSv1.3");
  // The certificate received over the connection must be the one that was logged, or comparing
  // fingerprints by hand would be useless.
  EXPECT_EQ(a.fingerprint, fingerprint);
  EXPECT_THAT(a.answer, StartsWith("HTTP/1.1 200 "));
  EXPECT_THAT(a.answer,
              HasSubstr("Strict-Transport-Security: max-age=31536000"));
  EXPECT_THAT(a.answer, HasSubstr("<title>Log in · Brindlemarsh</title>"));
  // Without a session, pages send the browser to the login.
  TlsAnswer home = GetTls(port, "/credits");
  EXPECT_THAT(home.answer, StartsWith("HTTP/1.1 303 "));
  // The certificate is kept in the data folder and not merely held in memory.
  EXPECT_TRUE(Exists(tmp_.File("tls/cert.pem")));

  p->Signal(SIGINT);
  EXPECT_EQ(p->Wait(std::chrono::seconds(15)), 0) << p->err();
}

TEST_F(ServeTest, FailuresBeforeServingEndTheCommand) {
  // Binds with port 0, so the kernel picks a free port, which getsockname then reads back. The
  // socket stays open to the end of the test, so the port remains taken while the program tries
  // it.
  UniqueFd busy(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(busy.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(busy.get(), 1), 0);
  socklen_t len = sizeof a;
  getsockname(busy.get(), reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);

  struct Case {
    std::string config;
    std::string want;
  } cases[] = {
      {Sprintf("{\"listen\": \"127.0.0.1:%d\"}", port),
       "address already in use"},
      {"{\"ollama\": \"http://example.com:11434\"}",
       "brindlemarsh: ollama: \"http://example.com:11434\" is not an http "
       "address on loopback\n"},
      {"{\"listen\": \"0.0.0.0:8740\"}", "brindlemarsh: "},
  };
  // The three cases are a port in use, a model server that is not on loopback, and listening on
  // every interface without the lan setting. They share one data folder, and each replaces the
  // settings of the one before.
  for (const Case& c : cases) {
    WriteConfig(c.config);
    auto p = Start();
    // The long limit is needed because a port in use is found only after the field guide has been
    // written and indexed.
    EXPECT_EQ(p->Wait(kStartTime), 1) << c.config << p->err();
    EXPECT_THAT(p->err(), HasSubstr(c.want)) << c.config;
    EXPECT_THAT(p->err(), Not(HasSubstr("Brindlemarsh is serving")));
  }
}

}  // namespace
}  // namespace brm::cli
