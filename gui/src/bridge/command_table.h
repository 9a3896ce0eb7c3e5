// The seam between the window shell and the application: the page-facing commands by name, and
// the sink through which the application sends events to the page.
//
// The shell (gui/src/shell/) owns the webview and the bridge script; it never interprets a command.
// The application (commands, trading_commands, pump) never sees GTK or WebKit.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "util/json.h"

namespace vantorel::gui {

// A command's answer: a JSON value (null for "nothing") or the error text the page's promise is
// rejected with.
using CommandResult = tl::expected<Json, std::string>;

// Delivers named events to the page. emit() may be called from any thread, with no lock held, and
// never waits for the page: the shell queues the event onto the GTK main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
};

// The registered commands, in registration order. Thread safety: invoke() may be called from many
// worker threads at once; it may block for as long as a broker call takes (up to 30 s), so the
// shell never calls it on the GTK main thread.
class CommandTable {
 public:
  struct Command {
    std::string name;
    // Checks the page's argument object; the bridge's error text when an argument is missing or of
    // the wrong type, nothing when the arguments are acceptable. Runs before `run`.
    std::function<std::optional<std::string>(const Json& args)> check_args;
    std::function<CommandResult(const Json& args)> run;
  };

  void add(Command command) { commands_.push_back(std::move(command)); }
  const std::vector<Command>& commands() const { return commands_; }

  // Runs the named command with its argument object. An unknown name or arguments failing the
  // check are answered with the bridge's own error text and the command does not run.
  CommandResult invoke(std::string_view name, const Json& args) const {
    for (const auto& command : commands_) {
      if (command.name != name) continue;
      if (command.check_args) {
        if (auto problem = command.check_args(args)) return tl::unexpected(std::move(*problem));
      }
      return command.run(args);
    }
    return tl::unexpected("command " + std::string(name) + " not found");
  }

 private:
  std::vector<Command> commands_;
};

}  // namespace vantorel::gui
