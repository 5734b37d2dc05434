/*
 * Runs run_capture on a thread of its own against a pipe that the test fills with 16-bit samples,
 * then checks its three outlets: the frame queue, the sidetone monitor and the error slot. start()
 * gives the thread the pipe's read end and the queue's sender, while the test keeps the write end
 * and the receiver. Mute and stop reach the running thread through the shared control. TearDown
 * stops the control before it closes the pipe, because end of input during a live call counts as a
 * failure.
 */
#include "voice_audio/engine/capture_thread.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <optional>
#include <set>

#include "engine_test_support.hpp"

namespace voice_audio {
namespace {

using namespace testing;
using call_privacy::CapturedFrame;
using call_privacy::Control;

// A capture thread reading a pipe that the test writes into, as the capture
// tool would.
class CaptureThreadTest : public ::testing::Test {
 protected:
  void start() {
    // In 4096-byte pages this is 64 pages with room for two 1920-byte frames each, 128 frames in
    // all, so the largest burst here (50 frames) fits even if the thread reads nothing.
    Pipe pipe(1 << 18);  // room for more than a second of audio
    // Each pipe end has its own status flags, so the test's writes still block on a full pipe.
    ASSERT_EQ(::fcntl(pipe.read_end.get(), F_SETFL, O_NONBLOCK), 0);
    tool_output_ = std::move(pipe.write_end);
    auto [sender, receiver] = make_capture_queue(io_.get_executor());
    receiver_.emplace(std::move(receiver));
    // Read once, before the thread exists: the reader and run_capture begin with the same word,
    // and a later set_muted() is a change to it.
    const auto word = control_->read();
    // The thread holds its own shared pointers, so a test may replace control_ and errors_ for its
    // next round.
    thread_ = TestThread([reader = capture_reader::CaptureReader(std::move(pipe.read_end), word),
                          word, control = control_, monitor = monitor_, sender = std::move(sender),
                          errors = errors_]() mutable {
      run_capture(std::move(reader), word, control, monitor, std::move(sender), errors);
    });
  }

  void TearDown() override {
    control_->stop();
    tool_output_.reset();
    thread_.join();
  }

  // A sample reaches the queue as value / 32768, so 4096 is expected back as 0.125.
  void write_frames(int count, std::int16_t value) {
    write_all(tool_output_.get(), pcm_frames(count, value));
  }

  // The next frame on the queue, waiting up to 10 s.
  std::optional<CapturedFrame> next_frame() {
    std::optional<CapturedFrame> got;
    wait_until([&] {
      auto polled = receiver_->try_receive();
      if (auto* f = std::get_if<CapturedFrame>(&polled)) got = std::move(*f);
      // A closed queue ends the wait at once with nullopt; an empty one is polled again.
      return got.has_value() || std::holds_alternative<platform::Closed>(polled);
    });
    return got;
  }

  // True once the newest sidetone samples are `value` (proof that the thread
  // has handled the frame carrying it).
  bool sidetone_reached(float value) {
    return wait_until([&] {
      auto buffer = monitor_->lock();
      // The buffer keeps 960 samples at most, one frame, so an oldest sample equal to `value`
      // means that earlier frames have been pushed out.
      return buffer->size() > 0 && buffer->take_oldest() == value;
    });
  }

  // Declared before receiver_ and so destroyed after it, since the queue is built on this
  // executor. Nothing runs the context; the tests poll.
  asio::io_context io_;
  std::shared_ptr<Control> control_ = Control::create();
  std::shared_ptr<sidetone::Monitor> monitor_ = std::make_shared<sidetone::Monitor>();
  std::shared_ptr<ErrorSlot> errors_ = std::make_shared<ErrorSlot>();
  platform::UniqueFd tool_output_;
  std::optional<CaptureReceiver> receiver_;
  TestThread thread_;
};

void expect_samples(const CapturedFrame& frame, float value) {
  ASSERT_EQ(frame.samples.size(), 960u);
  for (float s : frame.samples) ASSERT_EQ(s, value);
}

TEST_F(CaptureThreadTest, LiveFramesCarrySoundAndFeedTheSidetoneWhenItIsOn) {
  for (std::uint8_t level : {30, 0}) {
    SCOPED_TRACE(::testing::Message() << "sidetone " << int(level));
    ScopedSidetone sidetone(level);
    // The second round keeps the first round's thread, so level 0 must take effect while it runs
    // and clear what the first round left in the buffer.
    if (!receiver_) start();
    write_frames(3, 4096);
    for (int i = 0; i < 3; ++i) {
      auto frame = next_frame();
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->stamp, 0u);
      expect_samples(*frame, 0.125f);
    }
    auto buffer = monitor_->lock();
    if (level == 0) {
      EXPECT_EQ(buffer->size(), 0u);
    } else {
      EXPECT_EQ(buffer->size(), 960u) << "20 ms of the user's voice, no more";
      EXPECT_EQ(buffer->take_oldest(), 0.125f);
    }
  }
  EXPECT_EQ(errors_->read(), std::nullopt);
}

TEST_F(CaptureThreadTest, AMutedCallSendsStampedSilenceAndNoSidetone) {
  ScopedSidetone sidetone(30);
  // Muted before start(), so the thread's very first word is a muted one and no live frame can
  // come ahead of the silence.
  control_->set_muted(true);
  start();
  write_frames(3, 12000);
  for (int i = 0; i < 3; ++i) {
    auto frame = next_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->stamp, 5u);
    expect_samples(*frame, 0.0f);
  }
  EXPECT_EQ(monitor_->lock()->size(), 0u);
}

// A second of audio spoken while muted is waiting in the pipe when the user
// unmutes: none of it may ever appear in a frame.
TEST_F(CaptureThreadTest, NothingSpokenWhileMutedIsSentAfterUnmute) {
  control_->set_muted(true);
  start();
  // These become 0.25 and 0.125, so a single leaked sample would show up in the sets below.
  constexpr std::int16_t muted_speech = 8192, after_unmute = 4096;
  write_frames(50, muted_speech);
  control_->set_muted(false);

  int live_frames = 0;
  std::set<float> seen_while_muted, seen_live;
  ASSERT_TRUE(wait_until([&] {
    // Frames already in the pipe may be discarded along with the muted speech, so fresh ones are
    // written on each poll until three live frames have arrived.
    write_frames(1, after_unmute);
    for (;;) {
      auto polled = receiver_->try_receive();
      auto* frame = std::get_if<CapturedFrame>(&polled);
      if (!frame) break;
      // A control that was muted once and unmuted once stamps its frames 8.
      auto& seen = frame->stamp == 8 ? seen_live : seen_while_muted;
      seen.insert(frame->samples.begin(), frame->samples.end());
      if (frame->stamp == 8) ++live_frames;
    }
    return live_frames >= 3;
  }));
  EXPECT_EQ(seen_live, std::set<float>{0.125f});
  // The thread may not have sent a frame before the unmute, so an empty set is fine too.
  EXPECT_TRUE(seen_while_muted.empty() || seen_while_muted == std::set<float>{0.0f});
}

TEST_F(CaptureThreadTest, AFullQueueDropsTheNewestFramesWithoutBlocking) {
  ScopedSidetone sidetone(30);  // the sidetone shows how far the thread got
  start();
  // Each frame has its own level, n / 128 as a float (frame 20 is 0.15625), which is exact and
  // identifies the frame.
  auto value = [](int n) { return static_cast<std::int16_t>(n * 256); };
  auto sample = [&](int n) { return static_cast<float>(value(n)) / 32768.0f; };
  for (int n = 1; n <= 20; ++n) write_frames(1, value(n));
  ASSERT_TRUE(sidetone_reached(sample(20)));
  // Frame 20 was offered to the queue before frame 21 was read.
  write_frames(1, value(21));
  ASSERT_TRUE(sidetone_reached(sample(21)));
  // Seeing frame 22 in the sidetone proves that frame 21 has already been offered to the full
  // queue.
  write_frames(1, value(22));
  ASSERT_TRUE(sidetone_reached(sample(22)));

  for (int n = 1; n <= 8; ++n) {
    auto polled = receiver_->try_receive();
    auto* frame = std::get_if<CapturedFrame>(&polled);
    ASSERT_TRUE(frame) << "frame " << n;
    expect_samples(*frame, sample(n));
  }
  // Frames 9 to 21 found the queue full; 22 may have found room meanwhile.
  write_frames(1, value(23));
  auto later = next_frame();
  ASSERT_TRUE(later) << "the thread carried on";
  if (later->samples.at(0) == sample(22)) later = next_frame();
  ASSERT_TRUE(later);
  expect_samples(*later, sample(23));
}

TEST_F(CaptureThreadTest, ASendTaskThatIsGoneDoesNotStopCapture) {
  ScopedSidetone sidetone(30);
  start();
  // 20 frames are more than the queue's eight places, so the thread has to get past both a missing
  // receiver and a full queue.
  receiver_.reset();
  write_frames(20, 2048);
  EXPECT_TRUE(sidetone_reached(0.0625f));
  EXPECT_EQ(errors_->read(), std::nullopt);
}

TEST_F(CaptureThreadTest, EndOfCaptureIsAFailureOnlyWhileTheCallLives) {
  for (bool stopped_first : {false, true}) {
    SCOPED_TRACE(stopped_first ? "after stop" : "during the call");
    control_ = Control::create();
    errors_ = std::make_shared<ErrorSlot>();
    start();
    write_frames(1, 100);
    // Waiting for a frame makes sure that the thread is running before its input ends.
    ASSERT_TRUE(next_frame());
    if (stopped_first) control_->stop();
    tool_output_.reset();  // the capture tool is gone
    ASSERT_TRUE(thread_.ended_within());
    // Needed before the next start(): assigning over a std::thread that is still joinable
    // terminates the process.
    thread_.join();
    if (stopped_first) {
      EXPECT_EQ(errors_->read(), std::nullopt);
    } else {
      EXPECT_EQ(errors_->read(), std::optional<std::string>(capture_stopped_text));
    }
    EXPECT_TRUE(std::holds_alternative<platform::Closed>(receiver_->try_receive()))
        << "the send task sees the queue closed";
  }
}

// When the PipeWire server goes away, arecord neither writes nor exits.
TEST_F(CaptureThreadTest, ACaptureToolThatFallsSilentWithoutEndingStopsTheCall) {
  start();
  // Taken before the write, so the measured time can't come out shorter than the real silence. The
  // write end stays open, which leaves the stall limit as the only reason to end.
  const auto last_written = std::chrono::steady_clock::now();
  write_frames(1, 100);
  ASSERT_TRUE(next_frame());
  ASSERT_TRUE(thread_.ended_within(capture_stall_limit + std::chrono::seconds(5)));
  EXPECT_GE(std::chrono::steady_clock::now() - last_written, capture_stall_limit);
  EXPECT_EQ(errors_->read(), std::optional<std::string>(capture_stopped_text));
  EXPECT_TRUE(std::holds_alternative<platform::Closed>(receiver_->try_receive()));
}

}  // namespace
}  // namespace voice_audio
