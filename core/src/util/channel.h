// An unbounded first-in-first-out channel: many senders, one receiver.
//
// Thread safety: each Sender may be used from one thread at a time (copy it for another thread);
// the Receiver belongs to one consumer thread. The receiver sees end of stream once every Sender is
// gone and the queue is drained; a send fails once the Receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vantorel {

template <class T>
class Receiver;

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() { detach(); }

  // Queues value; false (and value dropped) when the receiver is gone.
  bool send(T value) {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }

  // True while the receiver still exists.
  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus { Value, TimedOut, Disconnected };

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits up to timeout for the next value. Disconnected once every sender is gone and the queue
  // is empty.
  template <class Rep, class Period>
  RecvStatus recv_timeout(std::chrono::duration<Rep, Period> timeout, T& out) {
    std::unique_lock lock(core_->mutex);
    const bool woke = core_->ready.wait_for(
        lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!core_->queue.empty()) {
      out = std::move(core_->queue.front());
      core_->queue.pop_front();
      return RecvStatus::Value;
    }
    return woke ? RecvStatus::Disconnected : RecvStatus::TimedOut;
  }

  // Blocks until a value arrives (returned) or every sender is gone (nullopt).
  std::optional<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }

  // Takes a value only if one is queued now.
  std::optional<T> try_recv() {
    std::lock_guard lock(core_->mutex);
    if (core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }

 private:
  void close() {
    if (!core_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace vantorel
