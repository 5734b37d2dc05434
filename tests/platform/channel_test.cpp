/*
 * Exercises the channel's contract: values arrive in order, copies of a sender share one queue,
 * and the channel closes when the last sender is gone. try_receive tells Empty from Closed,
 * whereas receive blocks and returns nullopt both for a closed channel and for an interrupt.
 */
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::Closed;
using platform::Empty;

TEST(Channel, DeliversInOrderAndClosesWhenEverySenderIsGone) {
  auto [tx, rx] = platform::make_channel<int>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1).ok());
  ASSERT_TRUE(tx2.send(2).ok());
  EXPECT_EQ(std::get<int>(rx.try_receive()), 1);
  EXPECT_EQ(std::get<int>(rx.try_receive()), 2);
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_receive()));
  tx.close();
  EXPECT_TRUE(std::holds_alternative<Empty>(rx.try_receive())) << "one sender is left";
  ASSERT_TRUE(tx2.send(3).ok());
  tx2.close();
  EXPECT_EQ(std::get<int>(rx.try_receive()), 3) << "queued values survive the close";
  EXPECT_TRUE(std::holds_alternative<Closed>(rx.try_receive()));
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = platform::make_channel<int>();
  rx.close();
  auto s = tx.send(1);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "sending on a closed channel");
}

TEST(Channel, BlockingReceiveWakesOnSendAndOnClose) {
  auto [tx, rx] = platform::make_channel<int>();
  // The thread takes over the only sender, so its close ends the channel. Without that, the second
  // receive below would have nothing to wake it.
  std::thread producer([tx = std::move(tx)]() mutable {
    (void)tx.send(7);
    tx.close();
  });
  EXPECT_EQ(rx.receive(), 7);
  EXPECT_EQ(rx.receive(), std::nullopt);
  producer.join();
}

}  // namespace

namespace {

TEST(Channel, InterruptWakesAWaitingReceiverWithoutASender) {
  auto [tx, rx] = platform::make_channel<int>();
  auto interrupt = rx.interrupter();
  // The thread may run before receive starts waiting, so the test also relies on an early
  // interrupt being remembered.
  std::thread t([interrupt] { interrupt(); });
  EXPECT_EQ(rx.receive(), std::nullopt) << "the sender is still open";
  t.join();
}

TEST(Channel, AWatcherHearsEverySendAndTheLastSenderGoingUntilItIsRemoved) {
  auto [tx, rx] = platform::make_channel<int>();
  platform::Sender<int> second = tx;
  int heard = 0;
  // The callback has run by the time send returns, which is why a plain int can be checked
  // straight afterwards.
  rx.watch([&] { ++heard; });
  ASSERT_TRUE(tx.send(1).ok());
  ASSERT_TRUE(second.send(2).ok());
  EXPECT_EQ(heard, 2);
  tx.close();
  EXPECT_EQ(heard, 2) << "another sender is still there";
  {
    int inner = 0;
    // Watch takes the place of the current watcher for its scope and puts it back when destroyed.
    platform::Watch<int> nested(rx, [&] { ++inner; });
    ASSERT_TRUE(second.send(3).ok());
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(heard, 2) << "one watcher at a time";
  }
  ASSERT_TRUE(second.send(4).ok());
  EXPECT_EQ(heard, 3) << "the earlier watch is back";
  // An empty function removes the watcher.
  rx.watch({});
  ASSERT_TRUE(second.send(5).ok());
  EXPECT_EQ(heard, 3);
  rx.watch([&] { ++heard; });
  second.close();
  EXPECT_EQ(heard, 4) << "the last sender going closes the channel";
  EXPECT_EQ(std::get<int>(rx.try_receive()), 1) << "watching changes nothing about delivery";
}

}  // namespace
