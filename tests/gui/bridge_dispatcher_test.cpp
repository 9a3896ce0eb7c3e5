// The dispatcher runs commands off the caller's thread, answers every request it can identify, and
// never lets a slow command hold up a quick one.
#include "bridge/bridge_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "bridge/blocking_pool.h"

namespace vantorel::gui {
namespace {

using namespace std::chrono_literals;

// The && makes the script do nothing on a page that has not defined the receiver. deliver() cuts
// this text off by its length alone, without comparing it.
constexpr std::string_view kPrefix = "window.__vantorelReceive && window.__vantorelReceive(";

// Collects delivered replies by request id.
class Replies {
 public:
  // Undoes the script's wrapping: after the prefix and the closing ");" (the 2) are cut, a string
  // literal is left. The inner parse reads that literal as text, the outer one reads the text as
  // the message.
  void deliver(std::uint64_t page_load, const std::string& script) {
    const std::string literal = script.substr(kPrefix.size(), script.size() - kPrefix.size() - 2);
    Json message = Json::parse(Json::parse(literal).get<std::string>());
    std::lock_guard lock(mutex_);
    // The page load number arrives beside the script, not in it; stored under an extra key, it can
    // be compared along with the rest of the reply.
    message["generation"] = page_load;
    // A second reply to the same id replaces the first, so count() gives the number of distinct
    // ids answered, not of deliveries.
    replies_[message["id"].get<std::uint64_t>()] = message;
    arrived_.notify_all();
  }

  // The reply to `id`, waiting up to 10 s for it.
  std::optional<Json> wait_for(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before the first sleep, so a reply that came earlier is found at
    // once, and a wakeup for another id goes back to waiting.
    if (!arrived_.wait_for(lock, 10s, [&] { return replies_.count(id) > 0; })) return std::nullopt;
    return replies_[id];
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::uint64_t, Json> replies_;
};

// A gate a command waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // False means that 10 s passed with the gate still shut, so a test that fails to open it ends
  // with an error instead of hanging.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct Fixture {
  Gate gate;
  // Can be set once: a second slow_broker_call in the same fixture would throw from set_value.
  std::promise<std::thread::id> slow_thread;
  Replies replies;
  std::unique_ptr<BridgeDispatcher> dispatcher;

  Fixture() {
    auto table = std::make_shared<CommandTable>();
    table->add({"slow_broker_call", nullptr, [this](const Json&) -> CommandResult {
                  slow_thread.set_value(std::this_thread::get_id());
                  if (!gate.wait()) return tl::unexpected(std::string("gate never opened"));
                  return Json("done");
                }});
    table->add({"get_version", nullptr, [](const Json&) -> CommandResult { return Json("0.9.341 (17f9e1d6)"); }});
    // The check returns an error text, or nullopt to let the command run. The handler reads
    // args["theme"] without testing it, so it relies on the check having passed.
    table->add({"save_theme",
                [](const Json& args) -> std::optional<std::string> {
                  if (!args.contains("theme") || !args["theme"].is_string()) {
                    return "invalid args `theme` for command `save_theme`";
                  }
                  return std::nullopt;
                },
                [](const Json& args) -> CommandResult { return Json(args["theme"]); }});
    table->add({"throws", nullptr, [](const Json&) -> CommandResult { throw std::runtime_error("boom"); }});
    // An int does not derive from std::exception, so a handler for that type alone would let it
    // through.
    table->add({"throws_other", nullptr, [](const Json&) -> CommandResult { throw 42; }});
    dispatcher = std::make_unique<BridgeDispatcher>(
        table, [this](std::uint64_t page_load, std::string script) { replies.deliver(page_load, script); });
  }
  // The gate opens first so that a command still waiting there can finish without using up its 10
  // s. The dispatcher goes next, while the gate, promise and replies that its commands use through
  // `this` still exist.
  ~Fixture() {
    gate.open();
    dispatcher.reset();
  }
};

TEST(BridgeDispatcher, QuickCommandsAnswerWhileABrokerCallBlocks) {
  Fixture f;
  auto slow_thread = f.slow_thread.get_future();
  f.dispatcher->dispatch(R"({"id":1,"cmd":"slow_broker_call"})", 1);
  // The quick commands must be sent while the slow one is running; without this wait they might be
  // answered before it had started.
  ASSERT_EQ(slow_thread.wait_for(10s), std::future_status::ready);
  EXPECT_NE(slow_thread.get(), std::this_thread::get_id());

  for (std::uint64_t id = 2; id <= 6; ++id) {
    f.dispatcher->dispatch(R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_version"})", 1);
  }
  for (std::uint64_t id = 2; id <= 6; ++id) {
    auto reply = f.replies.wait_for(id);
    ASSERT_TRUE(reply) << id;
    EXPECT_EQ((*reply)["value"], "0.9.341 (17f9e1d6)");
  }
  EXPECT_EQ(f.replies.count(), 5u);  // the slow call is still out

  f.gate.open();
  auto slow = f.replies.wait_for(1);
  ASSERT_TRUE(slow);
  EXPECT_EQ(*slow, Json({{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", "done"}, {"generation", 1}}));
}

TEST(BridgeDispatcher, AnswersFailuresWithErrorTexts) {
  Fixture f;
  struct Case {
    const char* message;
    std::uint64_t id;
    Json expected;  // value when ok, error text otherwise
    bool ok;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"save_theme","args":{"theme":"metal"}})", 1, "metal", true},
      {R"({"id":2,"cmd":"save_theme","args":{}})", 2, "invalid args `theme` for command `save_theme`", false},
      {R"({"id":3,"cmd":"save_theme","args":{"theme":5}})", 3, "invalid args `theme` for command `save_theme`", false},
      {R"({"id":4,"cmd":"no_such_command"})", 4, "command no_such_command not found", false},
      {R"({"id":5,"cmd":"throws"})", 5, "Task join error: boom", false},
      {R"({"id":6,"cmd":"throws_other"})", 6, "Task join error: unknown exception", false},
      {R"({"id":7,"cmd":"get_version","args":"x"})", 7, "invalid args for command get_version: expected an object", false},
      {R"({"id":8,"cmd":null})", 8, "command name must be a text", false},
  };
  // Everything is sent before the first wait, so replies may come in whatever order the workers
  // finish; looking them up by id makes that harmless.
  for (const auto& c : cases) f.dispatcher->dispatch(c.message, 9);
  for (const auto& c : cases) {
    auto reply = f.replies.wait_for(c.id);
    ASSERT_TRUE(reply) << c.message;
    EXPECT_EQ((*reply)["ok"], c.ok) << c.message;
    EXPECT_EQ((*reply)[c.ok ? "value" : "error"], c.expected) << c.message;
    EXPECT_EQ((*reply)["generation"], 9) << c.message;
  }
}

TEST(BridgeDispatcher, DropsMessagesThatNameNoRequest) {
  Fixture f;
  testing::internal::CaptureStderr();
  f.dispatcher->dispatch("not json", 1);
  f.dispatcher->dispatch(R"({"cmd":"get_version"})", 1);
  // A good message after the two bad ones shows that the dispatcher still answers.
  f.dispatcher->dispatch(R"({"id":1,"cmd":"get_version"})", 1);
  ASSERT_TRUE(f.replies.wait_for(1));
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("[bridge] dropped a message from the page: bridge message is not a JSON object"),
            std::string::npos);
  EXPECT_NE(errors.find("[bridge] dropped a message from the page: bridge message has no numeric id"),
            std::string::npos);
  EXPECT_EQ(f.replies.count(), 1u);
}

TEST(BlockingPool, GrowsForBlockedWorkAndRetiresIdleWorkers) {
  BlockingPool pool(8, 200ms);
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.submit([&] {
      ++started;
      gate.wait();
      ++finished;
    }));
  }
  // Four blocked tasks need four workers: none may wait in the queue behind another.
  for (int i = 0; i < 1000 && started < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(started, 4);
  EXPECT_EQ(pool.thread_count(), 4u);
  gate.open();
  // Polls for up to 10 s (1000 times 10 ms), as workers end only after their 200 ms without work.
  for (int i = 0; i < 1000 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(finished, 4);
  EXPECT_EQ(pool.thread_count(), 0u);
  // Retired workers are replaced on demand.
  std::promise<void> ran;
  ASSERT_TRUE(pool.submit([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(BlockingPool, QueuesBeyondItsCapAndRunsEverythingBeforeItEnds) {
  std::atomic<int> ran{0};
  {
    // The inner block ends the pool before `ran` is read: with two workers, most of the 50 tasks
    // may still be queued when its destructor starts, and they must still run.
    BlockingPool pool(2);
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        std::this_thread::sleep_for(1ms);
        ++ran;
      }));
    }
    EXPECT_LE(pool.thread_count(), 2u);
    // This 51st task does not touch `ran`, so the expected count stays 50.
    ASSERT_TRUE(pool.submit([] { throw std::runtime_error("a task that throws does not end its worker"); }));
  }
  EXPECT_EQ(ran, 50);
}

}  // namespace
}  // namespace vantorel::gui
