// IP addresses and their classes, and this machine's own addresses.
//
// IPAddr is one IPv4 (4 bytes) or IPv6 (16 bytes) address. ParseIP accepts
// only the strict text forms (inet_pton's: "127.0.0.1", "::1",
// "::ffff:10.0.0.1"), so shorthand such as "127.1" or "0x7f.1" that some
// resolvers take for a loopback address never parses, and zone suffixes
// ("fe80::1%eth0") are refused. The classes are the address ranges listed
// beside each test below; an IPv4-mapped IPv6 address ("::ffff:a.b.c.d") is
// judged as the IPv4 address it carries, so "::ffff:127.0.0.1" is a
// loopback address.
//
// IPAddr is a plain value. LocalAddresses and HostName ask the system each
// time and are thread-safe.
#ifndef BRM_BASE_IP_H_
#define BRM_BASE_IP_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct sockaddr;

namespace brm {

class IPAddr {
 public:
  // The invalid address (no bytes): String() is "invalid IP".
  IPAddr() = default;
  static IPAddr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // 4 or 16 bytes; nullopt for any other length.
  static std::optional<IPAddr> FromBytes(std::string_view bytes);
  // An AF_INET or AF_INET6 socket address (the port is ignored).
  static std::optional<IPAddr> FromSockaddr(const struct sockaddr* sa);

  bool IsValid() const { return size_ != 0; }
  // Four bytes (an IPv4-mapped IPv6 address is not Is4; see Unmap).
  bool Is4() const { return size_ == 4; }
  bool Is6() const { return size_ == 16; }
  // An IPv6 address of the form ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The IPv4 address inside an IPv4-mapped address; other addresses as is.
  IPAddr Unmap() const;
  // The bytes (4 or 16, empty when invalid).
  std::string_view bytes() const {
    return std::string_view(reinterpret_cast<const char*>(b_.data()), size_);
  }

  // Dotted decimal for IPv4; RFC 5952 for IPv6 ("2001:db8::1"), with the
  // mapped form written "::ffff:1.2.3.4".
  std::string String() const;

  // The classes (mapped addresses judged as IPv4).
  bool IsUnspecified() const;         // 0.0.0.0, ::
  bool IsLoopback() const;            // 127/8, ::1
  bool IsPrivate() const;             // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool IsLinkLocalUnicast() const;    // 169.254/16, fe80::/10
  bool IsLinkLocalMulticast() const;  // 224.0.0/24, ff02::/16
  bool IsInterfaceLocalMulticast() const;  // ff01::/16
  bool IsMulticast() const;                // 224/4, ff00::/8
  // Not unspecified, loopback, multicast, link-local or the IPv4 broadcast
  // address 255.255.255.255 (private addresses are global unicast).
  bool IsGlobalUnicast() const;

  bool operator==(const IPAddr& o) const {
    return size_ == o.size_ && b_ == o.b_;
  }
  bool operator!=(const IPAddr& o) const { return !(*this == o); }

 private:
  std::array<uint8_t, 16> b_{};
  uint8_t size_ = 0;
};

// The address in text, or nullopt. Never accepts zones, brackets, ports or
// inet_aton's shorthand.
std::optional<IPAddr> ParseIP(std::string_view text);

// The addresses of this machine's interfaces that are up (getifaddrs),
// loopback addresses included, each address once, in the system's order.
Result<std::vector<IPAddr>> LocalAddresses();
// True iff ip is one of this machine's own addresses (LocalAddresses, with
// a mapped address judged as IPv4).
bool IsLocalAddress(const IPAddr& ip);
// This machine's host name (gethostname).
Result<std::string> HostName();

}  // namespace brm

#endif  // BRM_BASE_IP_H_
