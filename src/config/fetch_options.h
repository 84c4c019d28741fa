// The per-run options taken from the command line: one process-wide record, written by the
// command-line scan before any run; during a run only the worker appends server cookies.
#pragma once
#include <cstdint>

constexpr int kUriSize = 1024;       // a URI, a Referer, a redirect location
constexpr int kPathSize = 292;       // a path or a folder
constexpr int kLongTextSize = 4096;  // cookie, proxy and User-Agent texts

struct FetchOptions {
  uint32_t useHttp10;      // /1.0
  uint32_t absoluteUri;    // /a
  uint32_t usePost;        // /p:
  uint32_t keepAlive;      // /keep
  uint32_t mirrorFolders;  // /s without a path
  uint32_t unattended;     // /g
  uint32_t retryCount;     // /retry:, attempts per URI including the first
  uint32_t firstWait;      // /wait:, the first pause before trying again in seconds; 0: none
  uint32_t connections;    // /conn: or [Fetch] Connections, 1 to 16 connections for one entry; 0: not given (one)
  uint32_t noSync;         // /nosync or [Fetch] Sync=No: finished files are not flushed to the disk
  char bodyFile[kPathSize];
  char headerFile[kPathSize];
  char contentType[kPathSize];
  char accept[kPathSize];
  char acceptLanguage[kPathSize];
  char acceptEncoding[kPathSize];
  char acceptCharset[kPathSize];
  char cookie[kLongTextSize];
  char proxy[kLongTextSize];
  char userAgent[kLongTextSize];
  char logPath[kPathSize];
  uint32_t logPathIsFile;
  char settingsFile[kPathSize];
};

extern FetchOptions fetchOptions;

// Back to the start state: all zero, retryCount 3, firstWait 1. For start-up and tests.
void resetFetchOptions();
// The User-Agent text of every request and CONNECT: the option's, else the program's own.
const char* userAgentText(const FetchOptions& options);
