// The pacer's window: no more than its limit of grants in any window, and background senders
// leave room for the others.
#include <gtest/gtest.h>

#include <chrono>

#include "ibkr/tws/pacer.h"

namespace vantorel::ibkr::tws {
namespace {

using namespace std::chrono_literals;

TEST(TwsPacer, NoWindowHoldsMoreThanTheLimit) {
  Pacer pacer(5, 5, 100ms);
  std::vector<Pacer::Clock::time_point> grants;
  for (int i = 0; i < 12; ++i) grants.push_back(pacer.reserve(false));
  // Each grant after the fifth waits for the grant five places back to leave the window.
  for (std::size_t i = 5; i < grants.size(); ++i) EXPECT_GE(grants[i] - grants[i - 5], 100ms) << i;
}

TEST(TwsPacer, BackgroundSendersLeaveRoomForOthers) {
  Pacer pacer(5, 3, 1000ms);
  const auto start = Pacer::Clock::now();
  for (int i = 0; i < 3; ++i) pacer.reserve(true);
  // The window has room for two more, but not for background ones.
  const auto foreground = pacer.reserve(false);
  EXPECT_LT(foreground - start, 1000ms);
  const auto background = pacer.reserve(true);
  EXPECT_GE(background - start, 1000ms);
}

}  // namespace
}  // namespace vantorel::ibkr::tws
