// The network layer on loopback: a request over a warm pooled connection, and how fast push
// messages are read off a WebSocket.
#include <benchmark/benchmark.h>

#include <string>

#include "net/http_client.h"
#include "net/websocket.h"
#include "support/raw_http_server.h"
#include "support/ws_test_server.h"

namespace {

using namespace vantorel;

// Times the client side of HTTP and WebSocket traffic against test servers on the same machine, so
// the figures also hold the servers' share of the work. The HTTP benchmark builds its client
// before the loop, which lets later requests reuse the connection the first one opened; a new
// client per request would time connecting instead. The WebSocket benchmark connects once and then
// alternates: one message out, a batch back, all of it read before the next request.
void BM_HttpRequestOnAWarmConnection(benchmark::State& state) {
  const std::string body(static_cast<size_t>(state.range(0)), 'x');
  test::RawHttpServer server([&](const std::string&, size_t) {
    return test::RawReply{test::http_answer(200, "OK", {{"Content-Type", "application/json"}}, body)};
  });
  net::HttpClient client({"bench"});
  const net::HttpRequest request{
      "POST", server.url("/api/orders/single"),
      {{"Content-Type", "application/json; charset=UTF-8"}, {"Accept", "*/*"}, {"Cookie", "a=1"}},
      std::string(R"({"orderCode":"x","quantity":100})")};
  for (auto _ : state) {
    auto response = client.send(request);
    if (!response || response->body.size() != body.size()) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpRequestOnAWarmConnection)->Arg(200)->Arg(64 * 1024)->UseRealTime();

// Each iteration: the client asks for a batch and reads 1000 messages of the given size.
void BM_WebSocketReadMessages(benchmark::State& state) {
  constexpr int kBatch = 1000;
  const std::string message(static_cast<size_t>(state.range(0)), 'm');
  // Sends a batch for each message received, whatever it says, and ends when a read fails, as
  // after the client closes.
  test::WsTestServer server([&](test::WsPeer& peer) {
    peer.accept();
    while (peer.read().ok)
      for (int i = 0; i < kBatch; ++i) peer.send_text(message);
  });
  auto socket = net::WebSocket::connect(
      server.url("/"), {{"Host", server.host()},
                        {"Connection", "Upgrade"},
                        {"Upgrade", "websocket"},
                        {"Sec-WebSocket-Version", "13"},
                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  if (!socket) {
    state.SkipWithError(socket.error().message.c_str());
    return;
  }
  (*socket)->set_read_timeout(std::chrono::seconds(30));
  for (auto _ : state) {
    if (!(*socket)->send_text("more")) {
      state.SkipWithError("send failed");
      break;
    }
    // A batch must be read to its end: messages left over would be taken for the start of the next
    // one.
    for (int i = 0; i < kBatch; ++i) {
      if ((*socket)->read().payload.size() != message.size()) {
        state.SkipWithError("read failed");
        return;
      }
    }
  }
  (*socket)->close();
  state.SetItemsProcessed(state.iterations() * kBatch);
  // Counts payload bytes only, without frame headers: 3 iterations at 200 bytes make 600,000.
  state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}
BENCHMARK(BM_WebSocketReadMessages)->Arg(200)->Arg(8 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
