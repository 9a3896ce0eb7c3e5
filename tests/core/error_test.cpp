/*
 * Checks the exact texts that the error type produces. Each factory fixes the kind and stores a
 * payload; message() returns that payload alone, and display() puts the prefix of the kind in
 * front of it. An HTTP status error first builds its payload from the status, URL and body and
 * then behaves like an ordinary HTTP error.
 */
#include "error.h"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// The account guard prints its optional flag as Some(false), Some(true) or None. An empty payload
// leaves the prefix with its trailing space.
TEST(ErrorDisplay, EveryVariant) {
  const std::pair<Error, const char*> cases[] = {
      {Error::config("no broker"), "config error: no broker"},
      {Error::login("bad password"), "login failed: bad password"},
      {Error::http("Short locate not supported"), "HTTP error: Short locate not supported"},
      {Error::websocket("closed"), "WebSocket error: closed"},
      {Error::json("duplicate field `id`"), "JSON error: duplicate field `id`"},
      {Error::io("No such file or directory (os error 2)"),
       "IO error: No such file or directory (os error 2)"},
      {Error::live_account_guard("A1", false),
       "live account guard: account A1 is not a paper account (paperMoney=Some(false)). Set "
       "allow_live = true to trade on live accounts."},
      {Error::live_account_guard("A1", true),
       "live account guard: account A1 is not a paper account (paperMoney=Some(true)). Set "
       "allow_live = true to trade on live accounts."},
      {Error::live_account_guard("7", std::nullopt),
       "live account guard: account 7 is not a paper account (paperMoney=None). Set allow_live = "
       "true to trade on live accounts."},
      {Error::config(""), "config error: "},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

TEST(ErrorDisplay, KindsAndPayloads) {
  const Error guard = Error::live_account_guard("A1", false);
  EXPECT_EQ(guard.kind(), Error::Kind::LiveAccountGuard);
  EXPECT_EQ(guard.message(), "A1");
  EXPECT_EQ(guard.paper_money(), false);
  EXPECT_EQ(Error::io("x").kind(), Error::Kind::Io);
  // Equality takes the kind into account: both errors carry the payload "x".
  EXPECT_NE(Error::http("x"), Error::websocket("x"));
}

TEST(ErrorHttpStatus, StatusUrlAndBody) {
  const Error error = Error::http_status(403, "https://dx.example/api/orders", "denied");
  EXPECT_EQ(error.kind(), Error::Kind::Http);
  EXPECT_EQ(error.message(), "HTTP 403 from https://dx.example/api/orders: denied");
  EXPECT_EQ(error.display(), "HTTP error: HTTP 403 from https://dx.example/api/orders: denied");
  // An empty body still leaves the colon and space at the end.
  EXPECT_EQ(Error::http_status(500, "http://h/", "").message(), "HTTP 500 from http://h/: ");
}

}  // namespace
}  // namespace vantorel
