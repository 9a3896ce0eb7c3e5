#include "walk.h"

#include <algorithm>
#include <chrono>

#include "book.h"

namespace vantorel::sim {

QuoteWalk::QuoteWalk(Market& market, WalkOptions options)
    : market_(market), options_(options), random_(options.seed) {}

QuoteWalk::~QuoteWalk() { stop(); }

void QuoteWalk::step() {
  const std::size_t count = market_.instrument_count();
  const std::size_t walking = options_.symbols == 0 ? count : std::min(options_.symbols, count);
  if (walking == 0) return;
  const auto index = std::uniform_int_distribution<std::size_t>(0, walking - 1)(random_);
  // Mostly a tick either way, now and then two: a quiet, liquid tape.
  static constexpr int kMoves[] = {-2, -1, -1, -1, 1, 1, 1, 2};
  const int ticks = kMoves[std::uniform_int_distribution<int>(0, 7)(random_)];
  const bool at_ask = std::bernoulli_distribution(0.5)(random_);
  const auto size = static_cast<double>(random_print_size(random_));
  market_.step_quote(index, ticks, at_ask, size);
}

void QuoteWalk::start() {
  if (options_.rate <= 0 || thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { run(); });
}

void QuoteWalk::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void QuoteWalk::set_rate(double rate) {
  stop();
  options_.rate = rate;
  start();
}

std::vector<std::string> QuoteWalk::walking_symbols() const {
  const std::size_t count = market_.instrument_count();
  return market_.instrument_symbols(options_.symbols == 0 ? count : std::min(options_.symbols, count));
}

void QuoteWalk::run() {
  using Clock = std::chrono::steady_clock;
  // Steps go out in small batches every few milliseconds; the fraction left over carries to the
  // next batch, so any rate is kept on average without a timer per step.
  constexpr auto kPeriod = std::chrono::milliseconds(5);
  auto next = Clock::now();
  auto last = next;
  double owed = 0.0;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    next += kPeriod;
    if (stopping_.wait_until(lock, next, [this] { return stop_; })) break;
    lock.unlock();
    const auto now = Clock::now();
    owed += options_.rate * std::chrono::duration<double>(now - last).count();
    last = now;
    // After a stall (a suspended process), do not flood the channel to catch up.
    owed = std::min(owed, std::max(1.0, options_.rate));
    while (owed >= 1.0) {
      step();
      owed -= 1.0;
    }
    if (next < now) next = now;
    lock.lock();
  }
}

}  // namespace vantorel::sim
