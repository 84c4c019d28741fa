// Whether a host name is written as an address: the one test that cookies (no domain-wide
// cookie for an address) and TLS (an address is checked as an IP, never sent as a name) share.
#pragma once

// Whether host is a dotted-quad IPv4 address as the system's address parser takes it: four
// decimal numbers of 0 to 255 joined by dots, without a leading zero or any other byte:
//   "127.0.0.1" -> 1    "1.2" -> 0    "1.2.3.256" -> 0    "01.2.3.4" -> 0    "1.2.3.4." -> 0
int isIpv4Literal(const char* host);
