// Credentials in a URI as tables: where the userinfo is, the Basic value with its
// percent-decoding, and the masked copy of texts that show URIs.
#include <gtest/gtest.h>

#include <string>

#include "text/credentials.h"

namespace {

TEST(CredentialsTest, Userinfo) {
  struct Row {
    const char* text;
    const char* userinfo;  // null: none
  };
  const Row rows[] = {
      {"http://u:p@h:8080/a", "u:p"}, {"http://user@h/", "user"}, {"http://a@b:c@h/", "a@b:c"},
      {"u:p@proxy:3128", "u:p"},      {"http://h/a@b", nullptr},  {"http://h:3128", nullptr},
  };
  for (const Row& row : rows) {
    const char* start = nullptr;
    size_t length = 0;
    EXPECT_EQ(findUserinfo(row.text, start, length), row.userinfo ? 1 : 0) << row.text;
    EXPECT_EQ(start ? std::string(start, length) : "<none>", row.userinfo ? row.userinfo : "<none>") << row.text;
  }
}

TEST(CredentialsTest, BasicValue) {
  struct Row {
    const char* userinfo;
    const char* expected;
  };
  const Row rows[] = {
      {"user:pass", "dXNlcjpwYXNz"},       // "user:pass"
      {"a%40b:p%3Aq%25", "YUBiOnA6cSU="},  // "a@b:p:q%": decoded first
      {"u:%zz%4", "dTolenolNA=="},         // "u:%zz%4": no two hex digits, kept
      {"u", "dQ=="},                       // a user without a password
      {"%C3%A9:x", "w6k6eA=="},            // bytes as decoded, not recoded
  };
  for (const Row& row : rows) {
    char out[64];
    EXPECT_EQ(basicCredentials(row.userinfo, std::string(row.userinfo).size(), out, sizeof out), 1) << row.userinfo;
    EXPECT_STREQ(out, row.expected) << row.userinfo;
  }
  char small[4];
  EXPECT_EQ(basicCredentials("user:pass", 9, small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

TEST(CredentialsTest, MaskedUris) {
  struct Row {
    const char* text;
    const char* expected;
  };
  const Row rows[] = {
      {"http://u:secret@h/a", "http://u:***@h/a"},
      {"Get http://u:s@h:81/a.txt<x> to http://v:@g/b", "Get http://u:***@h:81/a.txt<x> to http://v:***@g/b"},
      {"http://user@h/a", "http://user@h/a"},
      {"http://h/a?mail=a:b@c", "http://h/a?mail=a:b@c"},
      {"\"http://a:b@c@h\" x", "\"http://a:***@h\" x"},
      {"no uri u:p@h", "no uri u:p@h"},
      {"", ""},
  };
  for (const Row& row : rows) {
    std::string out(maskedUriRoom(row.text), '?');
    EXPECT_EQ(maskUriPasswords(row.text, out.data(), out.size()), 1) << row.text;
    EXPECT_STREQ(out.c_str(), row.expected) << row.text;
  }
  char small[8];
  EXPECT_EQ(maskUriPasswords("http://u:p@h/", small, sizeof small), 0);
}

}  // namespace
