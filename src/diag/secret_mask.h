// What the log never shows in clear: the values of the headers that carry credentials
// (Authorization, Proxy-Authorization, Cookie, Set-Cookie), masked in the copies of request
// and response heads that go into log lines. The header names and the cookie names stay.
#pragma once

// Masks, in place, the credential values of the lines of a head, each masked byte becoming
// '*' (blanks stay, so the layout of the line is kept):
//   "Authorization: Basic dXNlcjpwdw=="  -> "Authorization: Basic ************"
//   "Proxy-Authorization: secret"        -> "Proxy-Authorization: ******"
//   "Cookie: a=1; sid=xyz"               -> "Cookie: a=*; sid=***"
//   "Set-Cookie: sid=xyz; Path=/"        -> "Set-Cookie: sid=***; Path=/"
// An authorization value keeps its first word (the scheme) only when more words follow.
// Header names are matched without regard to case where a line starts: at the start of head
// or after a LF (a header file may end its lines with LF alone). A line that starts with a
// blank continues the header before it and is masked with it.
void maskSecrets(char* head);

// The same for one Set-Cookie value on its own, up to CR, LF or the terminator (the text of
// the "Accept cookie %s." line): "sid=xyz; Path=/" -> "sid=***; Path=/".
void maskSetCookieValue(char* value);
