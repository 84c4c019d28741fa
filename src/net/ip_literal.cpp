// The dotted-quad IPv4 address test of host names.
#include "net/ip_literal.h"

int isIpv4Literal(const char* host) {
  const char* p = host;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return 0;
    if (*p < '0' || *p > '9') return 0;
    if (*p == '0' && p[1] >= '0' && p[1] <= '9') return 0;  // a leading zero
    int value = 0;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
      if (++digits > 3) return 0;
      value = value * 10 + (*p - '0');
    }
    if (value > 255) return 0;
  }
  return *p == '\0';
}
