#include "tape.h"

#include <algorithm>
#include <chrono>

namespace vantorel::sim {

MarketTape::MarketTape(Market& market, TapeRates rates, Watched watched)
    : market_(market), watched_(std::move(watched)), rates_(rates) {}

MarketTape::~MarketTape() { stop(); }

void MarketTape::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { run(); });
}

void MarketTape::stop() {
  std::thread ending;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    ending = std::move(thread_);
  }
  wake_.notify_all();
  if (ending.joinable()) ending.join();
}

void MarketTape::set_rates(TapeRates rates) {
  std::unique_lock lock(mutex_);
  rates_ = rates;
  wake_.notify_all();
  // A round under way pushes at the old rates outside the lock; once it is over, every push is at
  // the new ones (the end of a storm is exact, rates 0 mean quiet). Not on the tape's own thread,
  // which would wait for itself.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  round_over_.wait(lock, [this] { return !in_round_; });
}

TapeRates MarketTape::rates() const {
  std::lock_guard lock(mutex_);
  return rates_;
}

void MarketTape::run() {
  using Clock = std::chrono::steady_clock;
  // As the quote walk: small batches every few milliseconds, the fraction left over carried on.
  constexpr auto kPeriod = std::chrono::milliseconds(5);
  auto last = Clock::now();
  double books_owed = 0.0;
  double prints_owed = 0.0;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const bool idle = rates_.depth <= 0 && rates_.prints <= 0;
    if (idle) {
      wake_.wait(lock, [this] { return stop_ || rates_.depth > 0 || rates_.prints > 0; });
      last = Clock::now();
      continue;
    }
    if (wake_.wait_for(lock, kPeriod, [this] { return stop_; })) break;
    const TapeRates rates = rates_;
    in_round_ = true;
    lock.unlock();
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - last).count();
    last = now;
    // After a stall, no flood to catch up: at most a second's worth.
    books_owed = std::min(books_owed + rates.depth * seconds, std::max(1.0, rates.depth));
    prints_owed = std::min(prints_owed + rates.prints * seconds, std::max(1.0, rates.prints));
    if (books_owed >= 1.0) {
      const auto symbols = watched_(Push::Audience::Depth);
      for (; books_owed >= 1.0; books_owed -= 1.0) {
        for (const auto& symbol : symbols) market_.churn_book(symbol);
      }
    }
    if (prints_owed >= 1.0) {
      const auto symbols = watched_(Push::Audience::TimeAndSale);
      for (; prints_owed >= 1.0; prints_owed -= 1.0) {
        for (const auto& symbol : symbols) market_.tape_print(symbol);
      }
    }
    lock.lock();
    in_round_ = false;
    round_over_.notify_all();
  }
}

}  // namespace vantorel::sim
