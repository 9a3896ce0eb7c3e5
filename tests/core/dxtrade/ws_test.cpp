// The push channel's reading on a scripted socket: the opening burst and its settle phase, and
// the stream worker's events, heartbeats, close and error lines and its end when nobody listens.
#include "dxtrade/ws.h"

#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace vantorel::dxtrade {
namespace {

using Kind = net::WsMessage::Kind;
using namespace std::chrono_literals;

// Two different ids in UUID form, so that a test can tell which of several received ids was kept.
constexpr std::string_view tracking = "0f8e4a6c-2b1d-4c7e-9a3f-5d6b7c8e9f01";
constexpr std::string_view other_tracking = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

// What the test and the socket share; the socket itself moves into the code under test.
struct SocketLog {
  // Guards the fields below while the stream worker reads the socket on its own thread. The
  // streamer tests look at the log without the lock only after they have joined the producer.
  std::mutex mutex;
  std::deque<net::WsMessage> script;
  // Each time-out set on the socket, in call order; the tests check the first one, the last one
  // and the largest.
  std::vector<std::optional<std::chrono::milliseconds>> timeouts;
  // Still 0 at the end means that reading stopped on a scripted message; above 0 means that the
  // reader went on polling a silent server.
  int reads_after_script = 0;
  bool closed = false;
};

// Answers reads from the script; once it is used up every read times out (after a short nap, as a
// real read would wait).
class ScriptedSocket final : public net::WebSocket {
 public:
  explicit ScriptedSocket(std::shared_ptr<SocketLog> log) : log_(std::move(log)) {}
  void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override {
    std::lock_guard lock(log_->mutex);
    log_->timeouts.push_back(timeout);
  }
  // The lock is held only while the script is taken from or the counter raised. It is released
  // before the nap, so a setter or close on another thread doesn't have to wait for it.
  net::WsMessage read() override {
    {
      std::lock_guard lock(log_->mutex);
      if (!log_->script.empty()) {
        auto message = std::move(log_->script.front());
        log_->script.pop_front();
        return message;
      }
      ++log_->reads_after_script;
    }
    std::this_thread::sleep_for(1ms);
    return {Kind::TimedOut, ""};
  }
  // Sends succeed and leave no record, so a scripted ping checks only that reading goes on after
  // it.
  tl::expected<void, net::WebSocketError> send_text(std::string_view) override { return {}; }
  tl::expected<void, net::WebSocketError> send_pong(std::string_view) override { return {}; }
  void close() override {
    std::lock_guard lock(log_->mutex);
    log_->closed = true;
  }
  // There is nothing to wake: a read here returns by itself after about a millisecond.
  std::function<void()> interrupter() override { return [] {}; }

 private:
  std::shared_ptr<SocketLog> log_;
};

net::WsMessage text(std::string payload) { return {Kind::Text, std::move(payload)}; }

// The length before the bar counts the bytes of the envelope, so frame("{}") is "2|{}".
std::string frame(std::string_view envelope) {
  return std::to_string(envelope.size()) + "|" + std::string(envelope);
}

// Line ends at the end of the fixture file are cut off, because frame() would count them as part
// of the envelope.
std::string fixture(const char* name) {
  std::string text = test::read_fixture(std::string("dxtrade/") + name);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The log is declared before the socket because members are initialised in that order and the
// socket takes a copy of the pointer. Once a test has moved the socket away, the log still shows
// what happened to it.
struct Scripted {
  std::shared_ptr<SocketLog> log = std::make_shared<SocketLog>();
  std::unique_ptr<net::WebSocket> socket = std::make_unique<ScriptedSocket>(log);
  Scripted(std::initializer_list<net::WsMessage> script) { log->script = script; }
};

// The 20 ms is the full read time-out, which the first test expects as the longest one set and as
// the last.
const HandshakeLimits quick{200ms, 50ms, 20ms, {}};

// Three ids arrive: one with the first frame, another before the accounts, and the first again
// after them. The accounts message starts the settle phase, in which an id already held is no
// longer replaced, so the middle one stands.
TEST(OpeningBurst, SettlesAfterAccountsAndKeepsTheFirstTrackingId) {
  Scripted s{
      text(std::string(tracking) + "|" + frame(fixture("ws_short_locate_destinations.json"))),
      {Kind::Ping, "p"},
      text(std::string(other_tracking)),  // a later id during the burst replaces the first
      text(frame(fixture("ws_accounts.json"))),
      text(std::string(tracking) + "|" + frame(fixture("ws_positions.json"))),  // settle: id kept
  };
  Handshake result = read_opening_burst(std::move(s.socket), quick);
  EXPECT_EQ(result.tracking_id, other_tracking);
  EXPECT_TRUE(result.state.connected);
  EXPECT_EQ(result.state.status, "Connected");
  EXPECT_EQ(result.state.current_account_id(), "1001");
  EXPECT_EQ(result.state.accounts.size(), 2u);
  EXPECT_FALSE(result.state.positions.empty()) << "messages of the settle phase are applied";
  EXPECT_EQ(result.state.short_locate_destinations,
            (std::vector<std::string>{"LOCATE_A", "LOCATE_B"}));
  ASSERT_TRUE(result.connection);
  // No read outlasts its phase; the socket is left with the whole read time-out.
  ASSERT_FALSE(s.log->timeouts.empty());
  for (const auto& timeout : s.log->timeouts) EXPECT_LE(timeout, std::optional(20ms));
  EXPECT_EQ(s.log->timeouts.back(), 20ms);
  EXPECT_TRUE(s.log->script.empty());
}

// The accounts come before any id, so the one that follows in the settle phase fills the gap.
TEST(OpeningBurst, TrackingIdDuringSettleTakenOnlyWhenNoneYet) {
  Scripted s{text(frame(fixture("ws_accounts.json"))), text(std::string(tracking))};
  EXPECT_EQ(read_opening_burst(std::move(s.socket), quick).tracking_id, tracking);
}

// The accounts frame behind the end marker must stay unread: one message is left in the script,
// there is no current account, and the destinations that came before the end are kept. The state
// still says connected, so a caller has to look at the account to see that the burst was cut
// short.
TEST(OpeningBurst, ServerCloseOrFailureEndsTheBurstWithWhatArrived) {
  for (const Kind end : {Kind::Close, Kind::Error}) {
    Scripted s{text(frame(fixture("ws_short_locate_destinations.json"))), {end, "gone"},
               text(frame(fixture("ws_accounts.json")))};
    Handshake result = read_opening_burst(std::move(s.socket), quick);
    EXPECT_TRUE(result.state.connected);
    EXPECT_FALSE(result.state.current_account);
    EXPECT_EQ(result.state.short_locate_destinations.size(), 2u);
    EXPECT_EQ(s.log->script.size(), 1u) << "nothing is read after the end";
    EXPECT_EQ(s.log->reads_after_script, 0);
  }
}

// Text that holds no complete frame is skipped without an error. No accounts message ever starts
// the settle phase here, so only the deadline can end the reading.
TEST(OpeningBurst, SilentServerEndsAtTheBurstDeadline) {
  Scripted s{text("garbage|{\"type\":|12")};
  Handshake result = read_opening_burst(std::move(s.socket), quick);
  EXPECT_TRUE(result.state.connected);
  EXPECT_TRUE(result.tracking_id.empty());
  EXPECT_GT(s.log->reads_after_script, 0);
}

struct Collected {
  std::vector<std::string> names;
  // Set only when the channel is disconnected, so a test can tell the end of the stream from a
  // return after enough heartbeats or after silence.
  bool ended = false;
};

// Tests that expect the stream to end pass 1: if the worker stays alive, its first heartbeat
// brings the call back with `ended` false, and the test fails instead of looping.
Collected collect(Receiver<BrokerEvent>& events, std::size_t heartbeats_wanted) {
  Collected out;
  std::size_t heartbeats = 0;
  while (true) {
    BrokerEvent event;
    // The 30 s start again with each event; they bound a silence and not the whole call.
    const auto status = events.recv_timeout(30s, event);
    if (status == RecvStatus::Disconnected) {
      out.ended = true;
      return out;
    }
    if (status == RecvStatus::TimedOut) return out;
    out.names.emplace_back(event_name(event));
    if (std::holds_alternative<event::Heartbeat>(event) && ++heartbeats >= heartbeats_wanted) {
      return out;
    }
  }
}

// The first message carries two frames joined by a bar and gives two events. The ping, the binary
// and pong messages, the plain text and the unknown type give none and don't end the stream. The
// close does, so the accounts frame behind it stays in the script.
TEST(Streamer, FramesBecomeEventsInOrderUntilTheServerCloses) {
  Scripted s{text(frame(fixture("ws_account_switched.json")) + "|" +
                  frame(fixture("ws_short_locate_destinations.json"))),
             {Kind::Ping, "keep"},
             {Kind::Binary, "\x01"},
             {Kind::Pong, ""},
             text("not json at all"),
             text(frame(fixture("ws_unknown.json"))),
             text(frame(fixture("ws_positions.json"))),
             {Kind::Close, ""},
             text(frame(fixture("ws_accounts.json")))};
  DxTradeStreamer streamer(std::move(s.socket), 40ms);
  // The capture starts before the worker does and is read after the join, because the worker
  // writes its closing line from its own thread.
  testing::internal::CaptureStderr();
  auto stream = streamer.start();
  ASSERT_TRUE(stream);
  Collected got = collect(stream->events, 1);
  stream->producer.join();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.names, (std::vector<std::string>{"AccountSwitched", "ShortLocateDestinations",
                                                 "Positions"}));
  EXPECT_EQ(err, "[ws] Server sent Close frame — stream ending\n");
  EXPECT_TRUE(s.log->closed);
  EXPECT_EQ(s.log->timeouts.front(), 40ms);
  EXPECT_EQ(s.log->script.size(), 1u);

  // A streamer can be started once. A second call returns an error, even though the first stream
  // has already ended.
  auto again = streamer.start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), Error::Kind::WebSocket);
}

// The failure reaches the listener only as the end of the channel, without an event; the reason
// goes to stderr alone.
TEST(Streamer, ReadFailureIsWrittenAndEndsTheStream) {
  Scripted s{{Kind::Error, "Connection reset by peer"}};
  DxTradeStreamer streamer(std::move(s.socket), 40ms);
  testing::internal::CaptureStderr();
  auto stream = streamer.start();
  ASSERT_TRUE(stream);
  Collected got = collect(stream->events, 1);
  stream->producer.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws] Stream error (closing): Connection reset by peer\n");
  EXPECT_TRUE(got.ended);
  EXPECT_TRUE(got.names.empty());
  EXPECT_TRUE(s.log->closed);
}

TEST(Streamer, SilenceGivesHeartbeatsAndADroppedReceiverEndsTheWorker) {
  // Scripted has no default constructor, so the empty braces pass an empty script and every read
  // times out.
  Scripted s{};
  DxTradeStreamer streamer(std::move(s.socket), 40ms);
  testing::internal::CaptureStderr();
  auto stream = streamer.start();
  ASSERT_TRUE(stream);
  Collected got = collect(stream->events, 3);
  EXPECT_EQ(got.names, (std::vector<std::string>{"Heartbeat", "Heartbeat", "Heartbeat"}));
  { auto dropped = std::move(stream->events); }
  // Moving the receiver into a block that closes at once destroys it. Without that this join would
  // not return, since the silent socket never reports an end.
  stream->producer.join();  // ends at its next send
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a quiet end";
  EXPECT_TRUE(s.log->closed);
}

}  // namespace
}  // namespace vantorel::dxtrade
