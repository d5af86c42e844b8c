// Plain HTTP/1.1 on loopback for tests and benchmarks of `serve`: a free
// port to give the program, and one GET at a time to ask it.
#ifndef BRM_CMD_BRINDLEMARSH_TESTING_HTTP_H_
#define BRM_CMD_BRINDLEMARSH_TESTING_HTTP_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/unique_fd.h"

namespace brm::cli::testing {

// A port of 127.0.0.1 that was free a moment ago.
inline int FreePort() {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// A connected socket to 127.0.0.1:port; not valid when nothing listens.
inline UniqueFd Connect(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    fd.reset();
  }
  return fd;
}

// The request of one GET that closes its connection after the answer.
inline std::string GetRequest(int port, const std::string& path) {
  return "GET " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\n\r\n";
}

// One GET: the whole answer, head and body ("" when nothing listens).
inline std::string Get(int port, const std::string& path) {
  UniqueFd fd = Connect(port);
  if (!fd.valid()) return "";
  std::string req = GetRequest(port, path);
  std::string out;
  if (write(fd.get(), req.data(), req.size()) ==
      static_cast<ssize_t>(req.size())) {
    char buf[16384];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) > 0)
      out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace brm::cli::testing

#endif  // BRM_CMD_BRINDLEMARSH_TESTING_HTTP_H_
