// Runs the page's bridge requests: parses each message, runs the named command on a blocking
// worker (never on the caller's thread) and hands the reply script to `deliver` together with the
// page load the request came from, so the shell can drop replies meant for a page that has
// since been reloaded.
//
// Thread safety: dispatch() may be called from any thread (the shell calls it on the GTK main
// thread) and never blocks on a command. `deliver` may be called on any thread (a worker, or the
// caller of dispatch() for a message it rejects at once). The destructor
// waits for the commands still running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/blocking_pool.h"
#include "bridge/command_table.h"

namespace vantorel::gui {

class BridgeDispatcher {
 public:
  using Deliver = std::function<void(std::uint64_t page_load, std::string script)>;

  BridgeDispatcher(std::shared_ptr<const CommandTable> commands, Deliver deliver);

  // Handles one message posted by the page loaded as `page_load`. A message without a usable id
  // cannot be answered and is written to standard error; any other problem (bad message, unknown
  // command, rejected arguments, a command that throws) becomes an error reply.
  void dispatch(std::string_view message, std::uint64_t page_load);

 private:
  void run(std::uint64_t page_load, std::uint64_t id, const std::string& command, const Json& args);

  std::shared_ptr<const CommandTable> commands_;
  Deliver deliver_;
  BlockingPool pool_;  // last member: joined before the others are destroyed
};

}  // namespace vantorel::gui
