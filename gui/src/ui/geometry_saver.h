// GeometrySaver: writes the window's geometry into the layout store (under "window") on a thread
// of its own, so a slow disk never holds up the window. Only the latest geometry counts: one handed
// over while a write runs replaces any still waiting and is written next. save() and finish()
// belong to one thread (the window's main thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ui/ui_state.h"
#include "util/json.h"

namespace vantorel::gui {

class GeometrySaver {
 public:
  explicit GeometrySaver(std::shared_ptr<UiStateStore> store);
  GeometrySaver(const GeometrySaver&) = delete;
  GeometrySaver& operator=(const GeometrySaver&) = delete;
  ~GeometrySaver();  // finish(3 s)

  void save(const Json& geometry);

  // Writes what is waiting, then joins the thread. A write still under way after `limit` (a disk
  // that hangs) is left to the end of the process rather than holding the exit for ever; the thread
  // holds all it uses.
  void finish(std::chrono::milliseconds limit);

 private:
  struct Shared {
    std::shared_ptr<UiStateStore> store;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Json> waiting;
    bool finishing = false;
    bool ended = false;
  };

  static void run(Shared& shared);
  static void write(Shared& shared, const Json& geometry);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace vantorel::gui
