// A pool of worker threads for work that may block for a long time (broker calls take up to 30 s).
// It grows instead of queueing: a task submitted while every worker is busy gets a new thread, up
// to a cap, so a slow call never delays a quick one. Workers idle for the keep-alive time end.
//
// Thread safety: submit() may be called from any thread, including from a task. The destructor
// must not run on a worker of the same pool; it runs the tasks still queued and joins every worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace vantorel::gui {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `task`. False when the pool is shutting down or no worker could be started for it
  // (the task is then dropped). An exception escaping a task is swallowed after `task` returns
  // control to the pool: callers that need to report failures catch inside the task.
  bool submit(std::function<void()> task);

  // Workers alive right now; for tests and diagnostics.
  std::size_t thread_count() const;

 private:
  void work(std::list<std::thread>::iterator self);
  void join_retired(std::unique_lock<std::mutex>& lock);

  const std::size_t max_threads_;
  const std::chrono::milliseconds keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;   // live workers
  std::list<std::thread> retired_;   // workers that ended on idleness, not yet joined
  std::size_t waiting_ = 0;          // workers blocked waiting for a task
  bool stopping_ = false;
};

}  // namespace vantorel::gui
