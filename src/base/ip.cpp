/*
 * Builds, prints and classifies IP addresses, and asks the system for this machine's own. Text
 * goes through ParseIP and socket addresses through FromSockaddr, and both end in FromBytes, which
 * fixes the length that tells IPv4 from IPv6. The class tests first call Unmap, so a mapped
 * address is judged by its last four bytes. LocalAddresses gathers interface addresses through the
 * same path, and IsLocalAddress searches that list anew on each call.
 */
#include "base/ip.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace brm {

namespace {

constexpr uint8_t kV4InV6Prefix[12] = {0, 0, 0, 0, 0,    0,
                                       0, 0, 0, 0, 0xff, 0xff};

}  // namespace

// The twelve bytes past the address stay zero from the member initializer. operator== compares all
// sixteen, so stray bytes there would make equal IPv4 addresses differ.
IPAddr IPAddr::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IPAddr ip;
  ip.b_[0] = a;
  ip.b_[1] = b;
  ip.b_[2] = c;
  ip.b_[3] = d;
  ip.size_ = 4;
  return ip;
}

std::optional<IPAddr> IPAddr::FromBytes(std::string_view bytes) {
  if (bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
  IPAddr ip;
  std::memcpy(ip.b_.data(), bytes.data(), bytes.size());
  ip.size_ = static_cast<uint8_t>(bytes.size());
  return ip;
}

// The address fields are already in network byte order, so they are copied without conversion. A
// null pointer or another family gives nullopt, which LocalAddresses relies on to skip interface
// entries that carry no IP address.
std::optional<IPAddr> IPAddr::FromSockaddr(const struct sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return FromBytes(
        std::string_view(reinterpret_cast<const char*>(&in->sin_addr), 4));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return FromBytes(
        std::string_view(reinterpret_cast<const char*>(&in6->sin6_addr), 16));
  }
  return std::nullopt;
}

bool IPAddr::Is4In6() const {
  return size_ == 16 && std::memcmp(b_.data(), kV4InV6Prefix, 12) == 0;
}

IPAddr IPAddr::Unmap() const {
  if (!Is4In6()) return *this;
  return V4(b_[12], b_[13], b_[14], b_[15]);
}

std::string IPAddr::String() const {
  if (size_ == 0) return "invalid IP";
  if (size_ == 4) {
    return Sprintf("%d.%d.%d.%d", b_[0], b_[1], b_[2], b_[3]);
  }
  // Unmap yields a four-byte address, so this inner call takes the dotted branch and goes no
  // deeper.
  if (Is4In6()) return "::ffff:" + Unmap().String();
  // RFC 5952: the longest run of two or more zero groups (the first of
  // equal runs) becomes "::"; groups in lower-case hex without leading zeros.
  uint16_t groups[8];
  // The high byte comes first: 0x20 and 0x01 make 0x2001.
  for (int i = 0; i < 8; ++i) groups[i] = b_[2 * i] << 8 | b_[2 * i + 1];
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len && j - i >= 2) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // The loop's own ++i takes the last step. For 2001:db8::1 the run starts at 2 with length 5,
      // so i becomes 6 here and 7 on the next round.
      i += best_len - 1;
      continue;
    }
    // No separator after "::", which already ends in a colon; another would give ":::".
    if (!out.empty() && out.back() != ':') out.push_back(':');
    out += Sprintf("%x", groups[i]);
  }
  return out;
}

bool IPAddr::IsUnspecified() const {
  IPAddr ip = Unmap();
  // An invalid address has no bytes, so the loop below would find nothing non-zero and call it
  // unspecified.
  if (!ip.IsValid()) return false;
  for (int i = 0; i < ip.size_; ++i) {
    if (ip.b_[i] != 0) return false;
  }
  return true;
}

bool IPAddr::IsLoopback() const {
  IPAddr ip = Unmap();
  if (ip.Is4()) return ip.b_[0] == 127;
  if (!ip.Is6()) return false;
  for (int i = 0; i < 15; ++i) {
    if (ip.b_[i] != 0) return false;
  }
  return ip.b_[15] == 1;
}

bool IPAddr::IsPrivate() const {
  IPAddr ip = Unmap();
  if (ip.Is4()) {
    // The mask keeps the top four bits of the second byte: 31 & 0xf0 is 16 and matches, 32 & 0xf0
    // is 32 and does not.
    return ip.b_[0] == 10 || (ip.b_[0] == 172 && (ip.b_[1] & 0xf0) == 16) ||
           (ip.b_[0] == 192 && ip.b_[1] == 168);
  }
  return ip.Is6() && (ip.b_[0] & 0xfe) == 0xfc;
}

bool IPAddr::IsLinkLocalUnicast() const {
  IPAddr ip = Unmap();
  if (ip.Is4()) return ip.b_[0] == 169 && ip.b_[1] == 254;
  // Ten bits are fixed, so the second byte may run from 0x80 to 0xbf.
  return ip.Is6() && ip.b_[0] == 0xfe && (ip.b_[1] & 0xc0) == 0x80;
}

bool IPAddr::IsLinkLocalMulticast() const {
  IPAddr ip = Unmap();
  if (ip.Is4()) return ip.b_[0] == 224 && ip.b_[1] == 0 && ip.b_[2] == 0;
  return ip.Is6() && ip.b_[0] == 0xff && (ip.b_[1] & 0x0f) == 0x02;
}

bool IPAddr::IsInterfaceLocalMulticast() const {
  IPAddr ip = Unmap();
  return ip.Is6() && ip.b_[0] == 0xff && (ip.b_[1] & 0x0f) == 0x01;
}

bool IPAddr::IsMulticast() const {
  IPAddr ip = Unmap();
  if (ip.Is4()) return (ip.b_[0] & 0xf0) == 0xe0;
  return ip.Is6() && ip.b_[0] == 0xff;
}

bool IPAddr::IsGlobalUnicast() const {
  IPAddr ip = Unmap();
  if (!ip.IsValid()) return false;
  // Broadcast needs its own test: 255 & 0xf0 is 0xf0, not the 0xe0 that IsMulticast looks for.
  if (ip.Is4() && ip.b_[0] == 255 && ip.b_[1] == 255 && ip.b_[2] == 255 &&
      ip.b_[3] == 255) {
    return false;
  }
  return !ip.IsUnspecified() && !ip.IsLoopback() && !ip.IsMulticast() &&
         !ip.IsLinkLocalUnicast();
}

std::optional<IPAddr> ParseIP(std::string_view text) {
  // inet_pton needs a terminated string; anything longer than the longest
  // address text is no address.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  if (std::memchr(buf, '\0', text.size()) != nullptr) return std::nullopt;
  unsigned char out[16];
  if (text.find(':') == std::string_view::npos) {
    if (inet_pton(AF_INET, buf, out) != 1) return std::nullopt;
    return IPAddr::FromBytes(
        std::string_view(reinterpret_cast<const char*>(out), 4));
  }
  if (inet_pton(AF_INET6, buf, out) != 1) return std::nullopt;
  return IPAddr::FromBytes(
      std::string_view(reinterpret_cast<const char*>(out), 16));
}

Result<std::vector<IPAddr>> LocalAddresses() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return Error::Syscall("getifaddrs", errno);
  }
  std::vector<IPAddr> out;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if ((it->ifa_flags & IFF_UP) == 0) continue;
    auto ip = IPAddr::FromSockaddr(it->ifa_addr);
    if (!ip) continue;
    bool seen = false;
    // Equality is by bytes, so an IPv4 address and its mapped form count as two.
    for (const auto& o : out) seen = seen || o == *ip;
    if (!seen) out.push_back(*ip);
  }
  freeifaddrs(list);
  return out;
}

// Both sides are unmapped before comparing, so either form matches the other. If the interfaces
// can't be listed the answer is false, the same as for a foreign address.
bool IsLocalAddress(const IPAddr& ip) {
  auto addrs = LocalAddresses();
  if (!addrs.ok()) return false;
  IPAddr want = ip.Unmap();
  for (const auto& a : *addrs) {
    if (a.Unmap() == want) return true;
  }
  return false;
}

Result<std::string> HostName() {
  char buf[256];
  if (gethostname(buf, sizeof(buf)) != 0) {
    return Error::Syscall("gethostname", errno);
  }
  // A truncated name may come back without a terminator.
  buf[sizeof(buf) - 1] = '\0';
  return std::string(buf);
}

}  // namespace brm
