// The system's socket address forms of a SocketAddress, shared by the POSIX and the Winsock
// socket code: include it after the system's socket headers (sockaddr_in6, htons).
#pragma once
#include <cstring>

#include "platform/sockets.h"

inline int systemFamily(uint8_t family) { return family == ADDRESS_IPV6 ? AF_INET6 : AF_INET; }

// The system's form of address and port; sets length (socklen_t or int, as the system asks).
template <typename Length>
sockaddr_storage makeAddress(const SocketAddress& address, uint16_t port, Length& length) {
  sockaddr_storage storage{};
  if (address.family == ADDRESS_IPV6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    memcpy(&a->sin6_addr, address.bytes, 16);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    memcpy(&a->sin_addr, address.bytes, 4);
    length = sizeof *a;
  }
  return storage;
}

inline uint16_t portOf(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

// The address of a resolver result (an IPv4 or IPv6 sockaddr); false for any other family.
inline bool addressOf(int family, const sockaddr* address, SocketAddress& out) {
  out = SocketAddress{};
  if (family == AF_INET) {
    out.family = ADDRESS_IPV4;
    memcpy(out.bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (family == AF_INET6) {
    out.family = ADDRESS_IPV6;
    memcpy(out.bytes, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  } else {
    return false;
  }
  return true;
}
