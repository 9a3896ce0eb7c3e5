/*
 * Tracks the one open step of a connect and reports its start and its end to a callback. Beginning
 * a step first closes the open one as done, and finishing or failing leaves none open, so a later
 * finish or fail does nothing.
 */
#include "connect_progress.h"

namespace vantorel {

namespace {
std::int64_t ms_between(ConnectSteps::Clock::time_point from, ConnectSteps::Clock::time_point to) {
  // Whole milliseconds, cut and not rounded: 1.9 ms gives 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}
}  // namespace

std::string_view phase_name(ConnectStepReport::Phase phase) {
  switch (phase) {
    case ConnectStepReport::Phase::Started: return "started";
    case ConnectStepReport::Phase::Done: return "done";
    case ConnectStepReport::Phase::Failed: return "failed";
  }
  return "started";
}

ConnectSteps::ConnectSteps(ConnectProgress progress, Clock::time_point start)
    : progress_(std::move(progress)), start_(start), step_start_(start) {}

void ConnectSteps::begin(std::string_view step) {
  // Must come before the name and start time are replaced, as the done report reads both.
  finish();
  current_ = std::string(step);
  step_start_ = Clock::now();
  report(ConnectStepReport::Phase::Started, {});
}

void ConnectSteps::finish() {
  if (!current_) return;
  report(ConnectStepReport::Phase::Done, {});
  // Cleared only after the report, which takes the step's name from here.
  current_.reset();
}

void ConnectSteps::fail(const Error& error) { fail(error.display()); }

void ConnectSteps::fail(std::string text) {
  if (!current_) return;
  report(ConnectStepReport::Phase::Failed, std::move(text));
  current_.reset();
}

void ConnectSteps::report(ConnectStepReport::Phase phase, std::string error) {
  if (!progress_ || !current_) return;
  const auto now = Clock::now();
  ConnectStepReport report;
  report.step = *current_;
  report.phase = phase;
  report.elapsed_ms = ms_between(start_, now);
  report.step_ms = phase == ConnectStepReport::Phase::Started ? 0 : ms_between(step_start_, now);
  report.error = std::move(error);
  progress_(report);
}

}  // namespace vantorel
