// Guarded<T>: one value behind its own lock, reached only through with(). A thread may hold at most
// one Guarded lock at a time; taking a second while holding one aborts, because the application's
// rule is that no path holds two locks of GuiState at once (and none across a broker call or an
// emit, which check lock_held()). Safe from any thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace vantorel::gui {

namespace detail {
inline thread_local int guarded_locks_held = 0;

[[noreturn]] inline void lock_rule_broken(const char* what) {
  std::fprintf(stderr, "vantorel: lock rule broken: %s\n", what);
  std::abort();
}
}  // namespace detail

// True while the calling thread holds a Guarded lock.
inline bool lock_held() { return detail::guarded_locks_held > 0; }

// Aborts when the calling thread holds a Guarded lock; called before broker calls and emits.
inline void expect_no_lock(const char* what) {
  if (lock_held()) detail::lock_rule_broken(what);
}

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn with the value under the lock and returns what fn returns. fn must not take another
  // Guarded lock, call a broker or emit an event.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    if (lock_held()) detail::lock_rule_broken("a second GuiState lock taken while one is held");
    std::lock_guard lock(mutex_);
    struct Depth {
      Depth() { ++detail::guarded_locks_held; }
      ~Depth() { --detail::guarded_locks_held; }
    } depth;
    return std::forward<Fn>(fn)(value_);
  }

  // A copy of the value, taken under the lock.
  T get() {
    return with([](const T& value) { return value; });
  }

  void set(T value) {
    with([&](T& held) { held = std::move(value); });
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace vantorel::gui
