#include "bridge/blocking_pool.h"

#include <system_error>

namespace vantorel::gui {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  std::list<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  // Once stopping_ is set no worker touches threads_ or retired_ again, so both can be walked
  // without the lock while the workers drain the queue and end.
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  for (auto& thread : retired_) {
    if (thread.joinable()) thread.join();
  }
}

bool BlockingPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  join_retired(lock);
  queue_.push_back(std::move(task));
  if (queue_.size() <= waiting_) {
    wake_.notify_one();
    return true;
  }
  if (threads_.size() >= max_threads_) return true;  // queued for the next free worker
  try {
    // The new worker reads its own list position only under the lock, which this thread holds
    // until the position has been assigned.
    auto self = threads_.emplace(threads_.end());
    try {
      *self = std::thread([this, self] { work(self); });
    } catch (...) {
      threads_.erase(self);
      throw;
    }
  } catch (const std::system_error&) {
    if (!threads_.empty()) return true;  // an existing worker will get to it
    queue_.pop_back();
    return false;
  }
  return true;
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void BlockingPool::join_retired(std::unique_lock<std::mutex>& lock) {
  if (retired_.empty()) return;
  std::list<std::thread> retired;
  retired.swap(retired_);
  lock.unlock();
  // A retired worker has left its loop; joining waits at most for its return.
  for (auto& thread : retired) thread.join();
  lock.lock();
}

void BlockingPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++waiting_;
      const bool woken = wake_.wait_for(lock, keep_alive_, [this] { return !queue_.empty() || stopping_; });
      --waiting_;
      if (!woken) {
        retired_.splice(retired_.end(), threads_, self);
        return;
      }
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Nothing may cross the thread boundary; tasks report their own failures.
    }
    task = nullptr;  // destroy captured state outside the lock
    lock.lock();
  }
}

}  // namespace vantorel::gui
