// Credentials written into a URI ("http://user:pass@host/"): finding them, the Basic value
// they give, and the URI texts shown with the password masked ("user:***@host").
#pragma once
#include <cstddef>

// The userinfo of the URI in text (between "://" and the last '@' of the authority): start
// and length, 1 when there is one; 0 when none (start null, length 0).
int findUserinfo(const char* text, const char*& start, size_t& length);

// The Basic credentials of userinfo (length bytes, "user:pass", each percent-decoded) as
// base64 into out. 0 when it does not fit (out empty).
//   "u:p" -> "dTpw"   "a%40b:p%3Aq" -> base64 of "a@b:p:q"
int basicCredentials(const char* userinfo, size_t length, char* out, size_t outSize);

// The room a masked copy of text needs, its terminator included.
size_t maskedUriRoom(const char* text);
// Copies text to out (at least maskedUriRoom(text) bytes) with the password of every URI in
// it written as "***": "see http://u:secret@h/a" -> "see http://u:***@h/a". A userinfo with
// no password stays as it is. 0 when out is too small (out then holds what fitted).
int maskUriPasswords(const char* text, char* out, size_t outSize);
