// A small HTTP/1.1 load generator for the serving benchmarks, on raw
// sockets to 127.0.0.1: each client keeps its connection open while the
// server allows it and opens a new one when the server closes it, reads
// every answer whole (Content-Length, chunked, or up to the close) and
// records its latency. Both servers of a comparison get the same clients,
// targets and time.
//
// RunLoad is thread-safe (each client works on its own socket and its own
// results, merged at the end).
#ifndef BRM_BENCH_HTTP_LOAD_H_
#define BRM_BENCH_HTTP_LOAD_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace brm::bench {

using Clock = std::chrono::steady_clock;

// One keep-alive connection to a server on 127.0.0.1.
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // GET path: the status, or 0 when the exchange failed. The body is read
  // whole and its size kept in body_bytes().
  int Get(const std::string& path) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !Open()) return 0;
      const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(port_) + "\r\n\r\n";
      if (!WriteAll(req)) {
        Close();
        continue;  // the server closed an idle connection: once more
      }
      const int status = ReadAnswer();
      if (status != 0 || attempt == 1) return status;
      Close();
    }
    return 0;
  }
  size_t body_bytes() const { return body_bytes_; }

 private:
  bool Open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Close();
      return false;
    }
    buf_.clear();
    return true;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool WriteAll(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Reads more into buf_; false at the end of the stream or on an error.
  bool Fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  // Takes n bytes from the front of buf_, reading as needed.
  bool Take(size_t n) {
    while (buf_.size() < n) {
      if (!Fill()) return false;
    }
    buf_.erase(0, n);
    body_bytes_ += n;
    return true;
  }
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(c));
    return s;
  }

  int ReadAnswer() {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return 0;
    }
    const std::string head = Lower(buf_.substr(0, end + 2));
    buf_.erase(0, end + 4);
    body_bytes_ = 0;
    if (head.size() < 12) return 0;
    const int status = std::atoi(head.c_str() + 9);
    const bool close = head.find("\r\nconnection: close") != std::string::npos;
    const size_t cl = head.find("\r\ncontent-length:");
    bool ok = true;
    if (status == 204 || status == 304) {
      // no body
    } else if (cl != std::string::npos) {
      ok = Take(std::strtoull(head.c_str() + cl + 17, nullptr, 10));
    } else if (head.find("\r\ntransfer-encoding: chunked") !=
               std::string::npos) {
      while (ok) {
        size_t eol;
        while ((eol = buf_.find("\r\n")) == std::string::npos) {
          if (!Fill()) return 0;
        }
        const size_t size = std::strtoull(buf_.c_str(), nullptr, 16);
        buf_.erase(0, eol + 2);
        ok = Take(size + 2);
        if (size == 0) break;
      }
    } else {
      while (Fill()) {
      }
      body_bytes_ = buf_.size();
      buf_.clear();
      Close();
      return status;
    }
    if (!ok) return 0;
    if (close) Close();
    return status;
  }

  int port_;
  int fd_ = -1;
  std::string buf_;
  size_t body_bytes_ = 0;
};

struct LoadResult {
  int64_t ok = 0;      // answers with status 200
  int64_t failed = 0;  // other answers and failed exchanges
  double seconds = 0;
  std::vector<double> ms;  // the latency of every answer of status 200

  double PerSecond() const { return seconds > 0 ? ok / seconds : 0; }
  // The p-th percentile (0 to 100) of the latencies, nearest rank.
  double Percentile(double p) {
    if (ms.empty()) return -1;
    std::sort(ms.begin(), ms.end());
    size_t rank = static_cast<size_t>(p / 100.0 * ms.size());
    return ms[std::min(rank, ms.size() - 1)];
  }
};

// Requests from each client's own generator of targets.
using Targets = std::function<std::string(std::mt19937_64& rng)>;

// clients connections asking one target after another for the duration.
inline LoadResult RunLoad(int port, int clients, Clock::duration duration,
                          const Targets& next) {
  std::vector<LoadResult> parts(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      LoadResult& r = parts[static_cast<size_t>(c)];
      std::mt19937_64 rng(1000 + static_cast<uint64_t>(c));
      Connection conn(port);
      while (!go.load()) std::this_thread::yield();
      const auto end = Clock::now() + duration;
      while (Clock::now() < end) {
        const std::string target = next(rng);
        const auto t0 = Clock::now();
        const int status = conn.Get(target);
        const double ms =
            std::chrono::duration<double, std::milli>(Clock::now() - t0)
                .count();
        if (status == 200) {
          ++r.ok;
          r.ms.push_back(ms);
        } else {
          ++r.failed;
        }
      }
    });
  }
  const auto t0 = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  LoadResult all;
  all.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (LoadResult& p : parts) {
    all.ok += p.ok;
    all.failed += p.failed;
    all.ms.insert(all.ms.end(), p.ms.begin(), p.ms.end());
  }
  return all;
}

// The latency in ms of each target asked in turn on one connection (status
// 200 only; failures are counted in failed).
inline LoadResult Sequential(int port, const std::vector<std::string>& targets,
                             int rounds) {
  LoadResult r;
  Connection conn(port);
  const auto start = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (const std::string& t : targets) {
      const auto t0 = Clock::now();
      const int status = conn.Get(t);
      const double ms =
          std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (status == 200) {
        ++r.ok;
        r.ms.push_back(ms);
      } else {
        ++r.failed;
      }
    }
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

}  // namespace brm::bench

#endif  // BRM_BENCH_HTTP_LOAD_H_
