#include "util/channel.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using namespace std::chrono_literals;

// Generous: only reached when the behaviour under test is broken.
constexpr auto kLongWait = 30s;

TEST(Channel, DeliversInOrderThenEndOfStreamOnceEverySenderIsGone) {
  auto [sender, receiver] = make_channel<int>();
  {
    Sender<int> copy = sender;
    EXPECT_TRUE(sender.send(1));
    EXPECT_TRUE(copy.send(2));
  }
  EXPECT_TRUE(sender.send(3));
  int value = 0;
  EXPECT_EQ(receiver.recv_timeout(kLongWait, value), RecvStatus::Value);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(receiver.recv(), 2);
  EXPECT_EQ(receiver.try_recv(), 3);
  EXPECT_EQ(receiver.try_recv(), std::nullopt);
  EXPECT_EQ(receiver.recv_timeout(10ms, value), RecvStatus::TimedOut) << "a sender is alive";

  {
    Sender<int> moved_away = std::move(sender);
    EXPECT_TRUE(moved_away.send(4));
  }
  // Values queued before the last sender left are still delivered, then the end shows.
  EXPECT_EQ(receiver.recv_timeout(kLongWait, value), RecvStatus::Value);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(receiver.recv_timeout(kLongWait, value), RecvStatus::Disconnected);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, WaitingReceiverWakesForAValueAndForTheEnd) {
  auto [sender, receiver] = make_channel<int>();
  std::thread producer([tx = std::move(sender)]() mutable { tx.send(7); });
  int value = 0;
  EXPECT_EQ(receiver.recv_timeout(kLongWait, value), RecvStatus::Value);
  EXPECT_EQ(value, 7);
  // The producer's sender goes with the thread; the wait ends with end of stream, not a time-out.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.recv_timeout(kLongWait, value), RecvStatus::Disconnected);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kLongWait);
  producer.join();
}

TEST(Channel, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4;
  constexpr int kEach = 2000;
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([tx = Sender(sender), p]() mutable {
      for (int i = 0; i < kEach; ++i) tx.send({p, i});
    });
  }
  { auto drop = std::move(sender); }
  std::vector<int> next(kProducers, 0);
  int total = 0;
  while (auto item = receiver.recv()) {
    EXPECT_EQ(item->second, next[item->first]++) << "producer " << item->first;
    ++total;
  }
  EXPECT_EQ(total, kProducers * kEach);
  for (auto& producer : producers) producer.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndTheProducerEnds) {
  auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
  auto tracked = std::make_shared<int>(1);
  std::atomic<int> sent{0};
  std::thread producer([tx = std::move(sender), &sent, tracked]() mutable {
    // A producer loop as the connectors write it: stop when nobody listens any more.
    while (tx.send(tracked)) ++sent;
    EXPECT_FALSE(tx.receiver_alive());
  });
  std::shared_ptr<int> first;
  ASSERT_EQ(receiver.recv_timeout(kLongWait, first), RecvStatus::Value);
  EXPECT_EQ(first, tracked);
  first.reset();
  { auto drop = std::move(receiver); }
  producer.join();  // hangs (and the test times out) if sending kept succeeding
  EXPECT_GE(sent.load(), 1);
  EXPECT_EQ(tracked.use_count(), 1) << "values left in the queue are released with the receiver";
}

TEST(Channel, SenderAloneAfterReceiverDropped) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_TRUE(sender.receiver_alive());
  { auto drop = std::move(receiver); }
  EXPECT_FALSE(sender.receiver_alive());
  EXPECT_FALSE(sender.send(1));
}

}  // namespace
}  // namespace vantorel
