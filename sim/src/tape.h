// The market's depth and prints moving by themselves, at rates a benchmark or a demo sets: every
// symbol somebody watches the book of has its book change `depth_rate` times a second (the quote
// still), and every symbol somebody watches the prints of prints `print_rate` times a second, on a
// thread of its own. A storm of books or prints is a higher rate for a while (set_rates).
//
// Thread safety: set_rates, rates, start and stop may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "market.h"

namespace vantorel::sim {

struct TapeRates {
  double depth = 0.0;   // book changes per second per watched book; 0: books move with quotes only
  double prints = 0.0;  // prints per second per watched tape; 0: prints come with quote steps only
};

class MarketTape {
 public:
  // `watched` answers the symbols somebody takes pushes of the audience for (Depth, TimeAndSale).
  using Watched = std::function<std::vector<std::string>(Push::Audience)>;

  MarketTape(Market& market, TapeRates rates, Watched watched);
  ~MarketTape();  // stops
  MarketTape(const MarketTape&) = delete;
  MarketTape& operator=(const MarketTape&) = delete;

  // Steps at the rates on a thread of its own until stop(); the thread idles at rates 0.
  void start();
  void stop();
  // Returns once no push at the rates before is still to come.
  void set_rates(TapeRates rates);
  TapeRates rates() const;

 private:
  void run();

  Market& market_;
  Watched watched_;
  mutable std::mutex mutex_;
  TapeRates rates_;
  std::condition_variable wake_;
  bool in_round_ = false;  // the thread is pushing, outside the lock, at the rates it took
  std::condition_variable round_over_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vantorel::sim
