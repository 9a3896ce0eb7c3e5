// The session's cookie jar: what a Set-Cookie line puts in, and the Cookie header it gives.
#include "dxtrade/cookie_jar.h"

#include <gtest/gtest.h>

namespace vantorel::dxtrade {
namespace {

// Passes Set-Cookie lines to a CookieJar inside hand-built responses and reads them back as one
// Cookie header, with no network involved. Merges into the same jar add up, so the order of the
// calls decides which value of a name remains.
net::HttpResponse with_cookies(std::vector<std::string> set_cookies) {
  net::HttpResponse response;
  response.status = 200;
  response.set_cookies = std::move(set_cookies);
  return response;
}

TEST(CookieJar, MergeRules) {
  struct Case {
    const char* name;
    std::vector<std::string> set_cookies;
    std::string header;
  };
  // Each line is cut at its first ';' and then split at the first '=', so " tok = a=b== " gives
  // tok and a=b==. A replaced value keeps its name's first place: a=1, b=2, a=3 gives "a=3; b=2".
  // Max-Age=0 and a past Expires remove nothing.
  const std::vector<Case> cases = {
      {"attributes dropped", {"JSESSIONID=abc; Path=/; HttpOnly; Secure"}, "JSESSIONID=abc"},
      {"later value of a name wins", {"a=1", "b=2", "a=3"}, "a=3; b=2"},
      {"piece without '=' ignored", {"flag; Path=/", "a=1"}, "a=1"},
      {"'=' only after ';' is an attribute", {"noequals; x=y"}, ""},
      {"whitespace trimmed, value keeps its '='", {"  tok = a=b== ; Max-Age=0"}, "tok=a=b=="},
      {"empty value kept", {"gone=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}, "gone="},
      {"empty name kept as the platform sent it", {"=v"}, "=v"},
  };
  for (const auto& c : cases) {
    CookieJar jar;
    jar.merge_from_response(with_cookies(c.set_cookies));
    EXPECT_EQ(jar.to_header_string(), c.header) << c.name;
  }
}

TEST(CookieJar, LaterResponsesReplaceAndNeverRemove) {
  CookieJar jar;
  EXPECT_EQ(jar.to_header_string(), "");
  // A redirect answer's cookie comes first in the chain, the final answer's after it.
  jar.merge_from_response(with_cookies({"SESSION=from-redirect", "csrf=1"}));
  jar.merge_from_response(with_cookies({"SESSION=final"}));
  // A response without cookies must leave the jar as it was.
  jar.merge_from_response(with_cookies({}));
  EXPECT_EQ(jar.to_header_string(), "SESSION=final; csrf=1");
}

TEST(CookieJar, NamesOfAHeader) {
  // Unlike the jar, this keeps a piece without '=' as a name. An empty header gives one empty
  // name, not an empty list.
  EXPECT_EQ(cookie_names("a=1; b=2=3; c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(cookie_names(""), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace vantorel::dxtrade
