// Shared pieces of the application tests: an EventSink that records what the page would receive,
// a scripted credential store, a temporary HOME, and a GuiState wired to scripted connections.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/gui_state.h"
#include "bridge/command_table.h"
#include "session/commands.h"
#include "support/scripted_broker.h"

namespace vantorel::gui::test {

using namespace std::chrono_literals;

struct Emitted {
  std::string name;
  Json payload;
};

class RecordingSink final : public EventSink {
 public:
  void emit(const std::string& event, const Json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({event, payload});
    }
    changed_.notify_all();
  }

  std::vector<Emitted> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Emitted> named(const std::string& name) const {
    std::vector<Emitted> out;
    for (auto& event : events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& event : events()) out.push_back(event.name);
    return out;
  }
  // Waits until `count` events named `name` have been emitted in all; true when they were.
  bool wait_for(const std::string& name, std::size_t count,
                std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& event : events_) seen += event.name == name;
      return seen >= count;
    });
  }
  // Waits until `done(events so far)` holds; true when it did within the time.
  bool wait_until(const std::function<bool(const std::vector<Emitted>&)>& done,
                  std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Emitted> events_;
};

// Credentials in memory, recording what was saved.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<Credentials> load() override {
    std::lock_guard lock(mutex_);
    if (load_error) return fail(*load_error);
    if (!stored) return fail(Error::config("Failed to load credentials: no entry \u2014 hint"));
    return *stored;
  }
  Result<void> save(const std::string& username,
                    const std::optional<std::string>& password) override {
    std::lock_guard lock(mutex_);
    if (save_error) return fail(*save_error);
    Credentials next = stored.value_or(Credentials{});
    next.username = username;
    if (password) next.password = *password;
    stored = next;
    ++saves;
    return {};
  }

  std::mutex mutex_;
  std::optional<Credentials> stored;
  std::optional<Error> load_error;
  std::optional<Error> save_error;
  int saves = 0;
};

// Points HOME at a fresh directory for the life of the object and restores it after.
class TemporaryHome {
 public:
  TemporaryHome() {
    char pattern[] = "/tmp/vantorel-home-XXXXXX";
    path_ = ::mkdtemp(pattern);
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~TemporaryHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path config_dir() const { return path_ / ".config" / "vantorel"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_;
};

inline Account account(std::string id, std::optional<bool> paper = true) {
  Account out;
  out.id = std::move(id);
  out.paper_money = paper;
  return out;
}

inline Config basic_config(BrokerType type = BrokerType::dxtrade) {
  Config config;
  config.broker.broker_type = type;
  config.broker.base_url = "https://broker.example";
  return config;
}

// A connection with `state` and no broker, made the current one, for a pump driven by the test.
inline std::shared_ptr<Connection> install_connection(GuiState& gui, std::optional<AppState> state) {
  auto connection = std::make_shared<Connection>(nullptr, std::move(state));
  gui.connection().set(connection);
  return connection;
}

// Puts a quote of `symbol` into the current connection's trading state, as the stream would.
inline void put_quote(GuiState& gui, const std::string& symbol, double bid, double ask) {
  gui.with_state([&](std::optional<AppState>& state) {
    PriceQuote quote;
    quote.symbol = symbol;
    quote.bid = bid;
    quote.ask = ask;
    state->prices[symbol] = quote;
  });
}

// Puts the day's closed P&L into the current connection's trading state (the rest of the money
// figures absent), as the stream would.
inline void put_day_pl(GuiState& gui, std::optional<double> day_pl) {
  gui.with_state([&](std::optional<AppState>& state) {
    AccountMetrics metrics;
    metrics.day_closed_pl = day_pl;
    state->metrics = metrics;
  });
}

// The current connection's journal writer, taken out of it (to be shut and read by the test).
inline std::optional<OrderLogger> take_journal(GuiState& gui) {
  const auto connection = gui.current_connection();
  if (!connection) return std::nullopt;
  return connection->journal().with(
      [](std::optional<OrderLogger>& held) { return std::exchange(held, std::nullopt); });
}

inline bool has_journal(GuiState& gui) {
  const auto connection = gui.current_connection();
  return connection &&
         connection->journal().with([](const std::optional<OrderLogger>& held) { return held.has_value(); });
}

// A GuiState whose connectors hand out the queued scripted connections in order.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    credentials = std::make_shared<MemoryCredentialStore>();
    sink = std::make_shared<RecordingSink>();
  }
  void TearDown() override {
    // As when the app closes: a stream that ends now is not reconnected.
    if (gui) {
      if (const auto current = gui->current_connection()) current->stop();
    }
    for (auto& connection : connections_) connection.stream->close();
    if (gui) {
      EXPECT_TRUE(gui->wait_for_streams(10s));
      // Every journal thread, those of replaced connections too, must be done with the temporary
      // HOME before it goes.
      EXPECT_TRUE(close_journal(*gui, 10s));
    }
  }

  // Queues a connection whose state has the given accounts (the first one current).
  vantorel::test::ScriptedConnection& add_connection(std::vector<Account> accounts = {
                                                         account("A1")}) {
    connections_.emplace_back();
    auto& connection = connections_.back();
    connection.state.accounts = accounts;
    if (!accounts.empty()) connection.state.current_account = accounts.front();
    connection.state.connected = true;
    connection.state.status = "Connected";
    return connection;
  }

  void make_gui(std::optional<Config> config = basic_config(),
                std::chrono::milliseconds pump_wait = 5000ms) {
    GuiServices services;
    // Handed out in order across GuiStates too: an app started again gets the next connection,
    // not one an earlier app already used (and ended).
    auto next = next_connection_;
    auto* connections = &connections_;
    const Connector connector = [next, connections](const Config&) -> Result<BrokerSession> {
      if (*next >= connections->size()) return fail(Error::login("no scripted connection left"));
      return (*connections)[(*next)++].session();
    };
    services.connectors.set("dxtrade", connector);
    services.connectors.set("ibkr", connector);
    // A demo connects through its own entry: scripted too, in place of the simulator's.
    if (demo) services.connectors.set("demo", connector);
    services.credentials = credentials;
    services.pump_wait = pump_wait;
    services.demo = demo;
    services.ui_state = layout;
    gui = GuiState::create(std::move(config), std::move(services));
  }

  TemporaryHome home;
  std::shared_ptr<MemoryCredentialStore> credentials;
  std::shared_ptr<RecordingSink> sink;
  // Given to the next make_gui when set.
  std::shared_ptr<Demo> demo;
  std::shared_ptr<UiStateStore> layout;
  std::shared_ptr<GuiState> gui;
  std::deque<vantorel::test::ScriptedConnection> connections_;
  std::shared_ptr<std::size_t> next_connection_ = std::make_shared<std::size_t>(0);
};

}  // namespace vantorel::gui::test
