// The progress reports of one connect, kept for a test to compare: as "step phase" lines, and whole
// (with their times and failure texts) in `reports`.
#pragma once

#include <string>
#include <vector>

#include "connect_progress.h"

namespace vantorel::test {

struct StepLog {
  std::vector<ConnectStepReport> reports;
  ConnectProgress callback() {
    return [this](const ConnectStepReport& report) { reports.push_back(report); };
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : reports) out.push_back(r.step + " " + std::string(phase_name(r.phase)));
    return out;
  }
};

}  // namespace vantorel::test
