#include "ibkr/tws/pacer.h"

#include <thread>

namespace vantorel::ibkr::tws {

Pacer::Pacer(std::size_t limit, std::size_t background_limit, std::chrono::milliseconds window)
    : limit_(limit), background_limit_(background_limit), window_(window) {}

Pacer::Clock::time_point Pacer::reserve(bool background) {
  const std::size_t cap = background ? background_limit_ : limit_;
  std::unique_lock lock(mutex_);
  for (;;) {
    const auto now = Clock::now();
    while (!sent_.empty() && now - sent_.front() >= window_) sent_.pop_front();
    if (sent_.size() < cap) {
      sent_.push_back(now);
      return now;
    }
    // The slot frees when the grant `cap` places back leaves the window. Sleeping outside the
    // lock lets a foreground sender through meanwhile.
    const auto free_at = sent_[sent_.size() - cap] + window_;
    lock.unlock();
    std::this_thread::sleep_until(free_at);
    lock.lock();
  }
}

}  // namespace vantorel::ibkr::tws
