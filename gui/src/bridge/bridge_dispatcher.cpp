/*
 * Answers the page's messages: dispatch() parses one on the caller's thread and queues it on the
 * pool, then run() invokes the command on a worker and passes the reply script to deliver_. A
 * failure that has a request id to answer becomes an error reply, and page_load travels unchanged
 * from dispatch() to deliver_.
 */
#include "bridge/bridge_dispatcher.h"

#include <exception>

#include <fmt/format.h>

#include "bridge/bridge_protocol.h"
#include "debug.h"

namespace vantorel::gui {

BridgeDispatcher::BridgeDispatcher(std::shared_ptr<const CommandTable> commands, Deliver deliver)
    : commands_(std::move(commands)), deliver_(std::move(deliver)) {}

void BridgeDispatcher::dispatch(std::string_view message, std::uint64_t page_load) {
  auto request = parse_bridge_request(message);
  if (!request) {
    if (!request.error().id) {
      write_line(fmt::format("[bridge] dropped a message from the page: {}", request.error().message));
      return;
    }
    deliver_(page_load, reply_script(*request.error().id, tl::unexpected(request.error().message)));
    return;
  }
  // The queued task and this function share the request, so its id is still readable below when
  // submit() refuses the task.
  auto shared = std::make_shared<BridgeRequest>(std::move(*request));
  const bool queued = pool_.submit([this, page_load, shared] {
    run(page_load, shared->id, shared->command, shared->args);
  });
  if (!queued) {
    deliver_(page_load,
             reply_script(shared->id, tl::unexpected(std::string("Task join error: no worker thread available"))));
  }
}

void BridgeDispatcher::run(std::uint64_t page_load, std::uint64_t id, const std::string& command,
                           const Json& args) {
  CommandResult result;
  try {
    result = commands_->invoke(command, args);
  } catch (const std::exception& error) {
    result = tl::unexpected(fmt::format("Task join error: {}", error.what()));
  } catch (...) {
    result = tl::unexpected(std::string("Task join error: unknown exception"));
  }
  std::string script;
  // Building the script sits outside the first try, so an exception thrown here needs its own
  // handler to still become an error reply.
  try {
    script = reply_script(id, result);
  } catch (const std::exception& error) {
    script = reply_script(id, tl::unexpected(fmt::format("Task join error: {}", error.what())));
  }
  deliver_(page_load, std::move(script));
}

}  // namespace vantorel::gui
