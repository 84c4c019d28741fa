// The system's own text for an error code.
#pragma once
#include <cstdint>

// A newly allocated one-line text for the code (the caller frees it with freeSystemText),
// or null when the system has none. On Linux, codes from kResolverErrorBase up carry a
// resolver error (kResolverErrorBase + the resolver's code made positive).
char* systemErrorText(uint32_t code);
void freeSystemText(char* text);
// Allocates a copy of a text with the same allocator, so that freeSystemText frees it.
char* allocSystemText(const char* text);

extern const uint32_t kResolverErrorBase;
