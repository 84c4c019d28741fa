// Addresses as text: the numeric forms of IPv4 and IPv6 read and written (RFC 4291 in,
// RFC 5952 out), and host names that are such literals (a dotted IPv4 address, or an IPv6
// address in brackets as a URI writes it).
#pragma once
#include <cstddef>

#include "platform/sockets.h"

// The longest address text formatAddressText writes, with its terminator; with brackets
// and a port (formatAddressPort) a little more.
constexpr size_t kAddressTextSize = 48;
constexpr size_t kAddressPortTextSize = kAddressTextSize + 8;

// Reads an address written in full: "a.b.c.d" (four decimal numbers 0..255) or an IPv6 text
// ("::1", "2001:db8::7", "::ffff:192.0.2.1"), without brackets, blanks or a zone. 1 with out
// set; 0 for anything else.
int parseAddressText(const char* text, SocketAddress& out);

// The canonical text of address: "192.0.2.1"; IPv6 in lower case, the longest run of two or
// more zero groups (the first of equal ones) written "::", an IPv4-mapped address with its
// dotted tail ("::ffff:192.0.2.1").
void formatAddressText(const SocketAddress& address, char* out, size_t size);

// "192.0.2.1:80", "[2001:db8::1]:443".
void formatAddressPort(const SocketAddress& address, uint16_t port, char* out, size_t size);

// Whether host, as it stands in a URI, names an address rather than a name: a dotted IPv4
// address, or an IPv6 address in brackets ("[::1]"). 1 with out set when it does.
int hostLiteral(const char* host, SocketAddress& out);
