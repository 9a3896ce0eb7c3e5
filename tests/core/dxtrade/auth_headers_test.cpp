// The header sets the platform sees from the login and script requests, the CSRF token search and
// the verdict on a login answer.
#include <gtest/gtest.h>

#include "dxtrade/auth.h"

namespace vantorel::dxtrade {
namespace {

// Compares what four functions of auth.h return with values written out in full. The two header
// tests check whole lists, so a changed value, a lost entry or a different order fails. The token
// and login tests feed in literal pages and answers, most of them malformed or incomplete, to fix
// what comes back when something is absent. Nothing here opens a connection or changes shared
// state, so the tests can run in any order.
const std::string chrome_ua =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";

TEST(BrowserHeaders, PageLoadInOrder) {
  const net::Headers expected = {
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Sec-CH-UA", chrome_ua},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  EXPECT_EQ(page_load_headers(), expected);
}

TEST(BrowserHeaders, ScriptRequestWithAndWithoutToken) {
  net::Headers with_token = {
      {"Content-Type", "application/json; charset=UTF-8"},
      {"Accept", "*/*"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", "tok"},
      {"Sec-CH-UA", chrome_ua},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Origin", "https://dx.example:8443/web"},
      {"Referer", "https://dx.example:8443/web/"},
      {"Cookie", "a=1; b=2"},
  };
  EXPECT_EQ(script_headers("https://dx.example:8443/web", std::string("tok"), "a=1; b=2"),
            with_token);
  net::Headers login = with_token;
  // Index 5 is X-CSRF-Token, counting Content-Type as 0, so a missing token must drop that one
  // header and leave the other fourteen in place. A header added before it moves both this offset
  // and the [5] below.
  login.erase(login.begin() + 5);
  EXPECT_EQ(script_headers("https://dx.example:8443/web", std::nullopt, "a=1; b=2"), login);
  // An empty token (a page without the meta) is still sent, empty.
  EXPECT_EQ(script_headers("https://x", std::string(), "")[5], (net::Header{"X-CSRF-Token", ""}));
}

TEST(CsrfToken, FoundAfterTheMetaName) {
  // The search runs forward from the meta's name. In the second row "early" stands before
  // name="csrf" and is passed over, and "late" is taken although it belongs to another tag. A
  // value without its closing quote counts as no token.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(<meta name="csrf" content="abc-123">)", "abc-123"},
      {R"(<meta content="early" name="csrf"><meta name="x" content="late">)", "late"},
      {R"(<meta name="csrf" content="">)", ""},
      {R"(<meta name="csrf">)", ""},
      {R"(<meta name="csrf" content="unterminated)", ""},
      {R"(<html>no meta</html>)", ""},
      {"", ""},
  };
  for (const auto& [page, token] : cases) EXPECT_EQ(find_csrf_token(page), token) << page;
}

TEST(LoginAnswer, OnlyBooleanTrueSucceeds) {
  EXPECT_TRUE(check_login_answer(R"({"loginInfoTO":{"successful":true,"x":1}})"));
  // Each of these bodies parses as JSON, so they count as a refused login and not as an unreadable
  // answer, even where the root or loginInfoTO is no object.
  for (const char* refused : {R"({"loginInfoTO":{"successful":"true"}})",
                              R"({"loginInfoTO":{"successful":false}})", R"({"loginInfoTO":{}})",
                              R"({"loginInfoTO":true})", "{}", "[]", "null"}) {
    auto verdict = check_login_answer(refused);
    ASSERT_FALSE(verdict) << refused;
    EXPECT_EQ(verdict.error().kind(), Error::Kind::Login) << refused;
  }
  auto refused = check_login_answer(R"({"loginInfoTO":{"successful":false,"reason":"bad"}})");
  // display() puts the kind's text before the message, hence "login failed" twice. The answer is
  // quoted with an indent of two and its keys in the order received.
  EXPECT_EQ(refused.error().display(),
            "login failed: Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": false,\n"
            "    \"reason\": \"bad\"\n  }\n}");
  auto garbage = check_login_answer("<html>maintenance</html>");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), Error::Kind::Io);
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // parser's own wording open.
  EXPECT_EQ(garbage.error().message().rfind("Failed to read JSON: ", 0), 0u);
}

}  // namespace
}  // namespace vantorel::dxtrade
