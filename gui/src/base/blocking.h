// run_blocking: runs one blocking call (a broker operation, a connector) on the calling worker
// thread, outside every GuiState lock, and turns an exception escaping it into a description of the
// failed task; commands answer it as "Task join error: {}". Safe from any thread.
#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "base/guarded.h"

namespace vantorel::gui {

// What went wrong with the task, for the exception being handled.
inline std::string task_failure() {
  try {
    throw;
  } catch (const std::exception& error) {
    return fmt::format("broker call threw: {}", error.what());
  } catch (...) {
    return "broker call threw an unknown exception";
  }
}

// The page's text for a failed task.
inline std::string task_join_error(const std::string& failure) {
  return fmt::format("Task join error: {}", failure);
}

// The call's result, or the task failure (not yet wrapped in "Task join error: {}").
template <class Fn>
auto run_blocking(Fn&& fn) -> tl::expected<std::invoke_result_t<Fn>, std::string> {
  expect_no_lock("a blocking call made while a GuiState lock is held");
  using R = std::invoke_result_t<Fn>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::forward<Fn>(fn)();
      return {};
    } else {
      return std::forward<Fn>(fn)();
    }
  } catch (...) {
    return tl::unexpected(task_failure());
  }
}

}  // namespace vantorel::gui
