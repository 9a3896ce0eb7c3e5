/*
 * Passes each geometry through a single slot, guarded by a mutex and one condition variable, to a
 * worker loop that writes it to the store. Slot, flags and store sit in a block the thread
 * co-owns, so a detached thread can outlive the saver. Where no thread could be started, the
 * caller writes.
 */
#include "ui/geometry_saver.h"

#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "debug.h"

namespace vantorel::gui {

GeometrySaver::GeometrySaver(std::shared_ptr<UiStateStore> store)
    : shared_(std::make_shared<Shared>()) {
  shared_->store = std::move(store);
  try {
    thread_ = std::thread([shared = shared_] { run(*shared); });
  } catch (const std::system_error& error) {
    write_line(fmt::format("[ui-state] no thread for the window's geometry: {}", error.what()));
  }
}

GeometrySaver::~GeometrySaver() { finish(std::chrono::seconds(3)); }

void GeometrySaver::save(const Json& geometry) {
  if (!thread_.joinable()) {
    write(*shared_, geometry);  // without its thread the geometry is still kept, at the window's cost
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting = geometry;
  }
  shared_->changed.notify_all();
}

void GeometrySaver::finish(std::chrono::milliseconds limit) {
  // Also true after an earlier finish(), so the destructor's own call then returns at once.
  if (!thread_.joinable()) return;
  std::unique_lock lock(shared_->mutex);
  shared_->finishing = true;
  shared_->changed.notify_all();
  const bool ended = shared_->changed.wait_for(lock, limit, [&] { return shared_->ended; });
  lock.unlock();
  if (ended) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void GeometrySaver::run(Shared& shared) {
  for (;;) {
    Json geometry;
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock, [&] { return shared.waiting.has_value() || shared.finishing; });
      // Checks the slot, not the flag: a geometry still waiting when finishing is set gets written
      // before the loop ends.
      if (!shared.waiting) break;
      geometry = std::move(*shared.waiting);
      shared.waiting.reset();
    }
    write(shared, geometry);
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.ended = true;
  }
  shared.changed.notify_all();
}

// Logs failures instead of throwing, because an exception leaving the thread's function would
// terminate the process.
void GeometrySaver::write(Shared& shared, const Json& geometry) {
  try {
    Json update = Json::object();
    update["window"] = geometry;
    if (auto saved = shared.store->save(update); !saved) write_line("[ui-state] " + saved.error());
  } catch (const std::exception& error) {
    write_line(fmt::format("[ui-state] {}", error.what()));
  }
}

}  // namespace vantorel::gui
