// The market moving by itself: a random walk of quotes at a given rate, on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "market.h"

namespace vantorel::sim {

struct WalkOptions {
  double rate = 0.0;           // quote updates per second across the walking symbols; 0: still
  std::size_t symbols = 0;     // the first this many instruments walk; 0: all of them
  std::uint64_t seed = 0;      // the same seed gives the same sequence of steps
};

class QuoteWalk {
 public:
  QuoteWalk(Market& market, WalkOptions options);
  ~QuoteWalk();  // stops
  QuoteWalk(const QuoteWalk&) = delete;
  QuoteWalk& operator=(const QuoteWalk&) = delete;

  // One step now, on the caller's thread: a random walking symbol moves a tick or two.
  void step();
  // Steps at the rate on a thread of its own until stop(); does nothing at rate 0.
  void start();
  void stop();
  // A new rate from now on: the thread is stopped, and started again unless the rate is 0. Not
  // to be called at the same time as start or stop (the platform holds a lock around it).
  void set_rate(double rate);
  // The symbols that move, in list order.
  std::vector<std::string> walking_symbols() const;

 private:
  void run();

  Market& market_;
  WalkOptions options_;
  std::mt19937_64 random_;
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace vantorel::sim
