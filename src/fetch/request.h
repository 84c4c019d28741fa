// The request of an attempt: the request line in one of its four forms, the headers in their
// order (Host, validators, Connection, Referer and Origin, Cookie, the Accept family,
// Content-Type, the header file), the POST form data or body file, and sending it all.
#pragma once
#include <cstddef>
#include "fetch/fetch_job.h"
#include "fetch/outcome.h"
#include "net/connection.h"

// Composes the request head (and encoded form data) of the current attempt into
// job.requestBuffer, terminated, and opens the body file of a POST (job.attempt.bodyFile,
// job.attempt.bodyFileLength). Returns the length in bytes; -1 (the attempt ends with
// OtherError) when a text
// would bring a CR, LF or NUL into the head ("Refused control character in %s !") or the
// request does not fit into the buffer ("Too big HTTP request header size of %s/%s !").
// The '?' that the form data cut is put back before returning.
int composeRequest(FetchJob& job, const Connection& conn, int hasProxy);

// Composes the request and sends it with its body. Goes on when every byte was sent; ends
// the attempt otherwise (with OtherError when the request could not be composed, the send's
// result, or none after a stop). The body file is closed in every case.
StepOutcome sendRequest(FetchJob& job, Connection& conn);

// Percent-encodes the bytes that may not stand in a request target (controls, the space,
// DEL and bytes from 0x80) into out (outSize bytes): "a b/ü" -> "a%20b/%C3%BC". Returns 0
// when the result does not fit (out then holds as much as fits, terminated).
int encodeRequestTarget(const char* path, char* out, size_t outSize);
// Encodes form data "name=value&..." as the request body: every byte of names and values
// that is a control, from 0x7F, or one of  $&+,/:;=?@ "<>#%{}|\^~[]`  becomes %XX; '=' and '&'
// between them stay. Text after the last complete name=value without '=' is dropped:
//   "name=a b&x=1/2" -> "name=a%20b&x=1%2F2"   "a=1&junk" -> "a=1&"
// Returns the length, or -1 when it does not fit into outSize bytes.
int encodeFormData(const char* data, char* out, size_t outSize);
