#include "voice_call/media/outgoing_rtp.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "voice_call/media/ice/net_loop.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;

struct Sent {
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<bool> on_loop;
};

std::vector<std::uint8_t> bytes(std::uint8_t first, std::size_t size = 40) {
  std::vector<std::uint8_t> b(size, 0xAB);
  b[0] = first;
  return b;
}

// Runs on the loop and waits: everything queued before has been drained.
void settle(ice::NetLoop& loop) {
  std::promise<void> done;
  loop.invoke([&] { done.set_value(); });
  done.get_future().wait();
}

class OutgoingRtpTest : public ::testing::Test {
 protected:
  ice::NetLoop loop_;
  Sent sent_;
  std::shared_ptr<OutgoingRtp> output_ = std::make_shared<OutgoingRtp>(
      1234, loop_.context(), [this](std::span<const std::uint8_t> p) {
        std::lock_guard guard(sent_.lock);
        sent_.packets.emplace_back(p.begin(), p.end());
        sent_.on_loop.push_back(loop_.on_loop_thread());
      });

  void TearDown() override {
    loop_.invoke([this] { output_->stop(); });
    settle(loop_);
  }
};

TEST_F(OutgoingRtpTest, DropsPacketsAtOnceUntilOpenedThenSendsThemInOrderOnTheLoop) {
  EXPECT_EQ(output_->ssrc(), 1234u);
  EXPECT_TRUE(output_->write_rtp(bytes(1)));  // dropped, and the writer told nothing
  settle(loop_);
  EXPECT_TRUE(sent_.packets.empty());

  output_->set_open(true);
  for (std::uint8_t i = 2; i <= 4; ++i) ASSERT_TRUE(output_->write_rtp(bytes(i)));
  settle(loop_);
  // A second settle: the wake-up the writes asked for may come after the first.
  settle(loop_);
  std::lock_guard guard(sent_.lock);
  ASSERT_EQ(sent_.packets.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent_.packets[i], bytes(static_cast<std::uint8_t>(i + 2)));
    EXPECT_TRUE(sent_.on_loop[i]);
  }
}

// A loop that is stuck must not hold the send task: the queue fills, new
// packets are dropped and counted, the writer returns at once.
TEST_F(OutgoingRtpTest, AStuckLoopMakesTheWriterDropNotWait) {
  output_->set_open(true);
  std::promise<void> release;
  auto released = release.get_future().share();
  loop_.invoke([released] { released.wait(); });
  const std::size_t writes = OutgoingRtp::slots + 5;
  auto writer = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < writes; ++i) (void)output_->write_rtp(bytes(static_cast<std::uint8_t>(i)));
  });
  const bool prompt = writer.wait_for(10s) == std::future_status::ready;
  release.set_value();
  ASSERT_TRUE(prompt) << "the writer waited for the loop";
  settle(loop_);
  settle(loop_);
  EXPECT_EQ(output_->overflows(), 5u);
  std::lock_guard guard(sent_.lock);
  ASSERT_EQ(sent_.packets.size(), OutgoingRtp::slots);
  EXPECT_EQ(sent_.packets.front()[0], 0);  // the oldest kept, the newest dropped
}

TEST_F(OutgoingRtpTest, SendsNothingTooLargeAndNothingAfterStopping) {
  output_->set_open(true);
  EXPECT_TRUE(output_->write_rtp(bytes(1, OutgoingRtp::max_packet + 1)));
  loop_.invoke([this] { output_->stop(); });
  settle(loop_);
  EXPECT_TRUE(output_->write_rtp(bytes(2)));
  settle(loop_);
  std::lock_guard guard(sent_.lock);
  EXPECT_TRUE(sent_.packets.empty());
}

}  // namespace
}  // namespace voice_call
