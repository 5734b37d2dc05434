// The capture thread on the real capture ring: the test thread captures as
// the data thread would (CaptureSide::process) and stands in for the stream's
// health with a flag.
#include "voice_audio/engine/capture_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <atomic>
#include <optional>
#include <utility>

#include "engine_test_support.hpp"
#include "voice_audio/engine/samples.hpp"

namespace voice_audio {
namespace {

using namespace testing;
using call_privacy::CapturedFrame;
using call_privacy::Control;
using capture_reader::ByteSource;

using Wrap = std::function<std::unique_ptr<ByteSource>(std::unique_ptr<ByteSource>)>;

struct CaptureRig {
  asio::io_context io;
  std::shared_ptr<Control> control = Control::create();
  SidetonePath sidetone{control->read()};
  EchoPath no_echo{nullptr, control->read()};
  std::shared_ptr<CaptureSide> side = std::make_shared<CaptureSide>(control, sidetone, no_echo);
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  StreamGone stream_gone = [gone = gone] { return gone->load(); };
  std::shared_ptr<ErrorSlot> errors = std::make_shared<ErrorSlot>();
  std::optional<CaptureReceiver> receiver;
  TestThread thread;

  CaptureRig() = default;
  CaptureRig(const CaptureRig&) = delete;
  CaptureRig& operator=(const CaptureRig&) = delete;
  ~CaptureRig() {
    control->stop();
    side->bell.ring();
    thread.join();
  }

  // `start_word`: what the engine read when it started (the word may change
  // before the thread first runs). `wrap`: a test source around the ring's.
  void start(std::optional<call_privacy::Word> start_word = {}, const Wrap& wrap = {}) {
    auto [sender, queue_end] = make_capture_queue(io.get_executor());
    receiver.emplace(std::move(queue_end));
    std::unique_ptr<ByteSource> source = std::make_unique<CaptureRingSource>(side, stream_gone);
    if (wrap) source = wrap(std::move(source));
    capture_reader::CaptureReader reader(std::move(source), start_word.value_or(control->read()));
    thread = TestThread([reader = std::move(reader), control = control, sender = std::move(sender),
                         errors = errors]() mutable {
      run_capture(std::move(reader), control, std::move(sender), errors);
    });
  }

  void capture(std::span<const std::int16_t> samples) { run_cycles(*side, samples); }
  void capture_frames(int count, std::int16_t value) {
    capture(std::vector<std::int16_t>(std::size_t(count) * 960, value));
  }
  // The thread has read everything captured so far.
  bool all_read() {
    return wait_until([&] { return side->ring.size() == 0; });
  }

  // The next frame on the queue, waiting up to 10 s; none once it is closed.
  std::optional<CapturedFrame> next_frame() {
    std::optional<CapturedFrame> got;
    wait_until([&] {
      auto polled = receiver->try_receive();
      if (auto* f = std::get_if<CapturedFrame>(&polled)) got = std::move(*f);
      return got.has_value() || std::holds_alternative<platform::Closed>(polled);
    });
    return got;
  }

  bool queue_closed() {
    return wait_until([&] { return std::holds_alternative<platform::Closed>(receiver->try_receive()); });
  }
};

// Runs `hook` right after the read that completes the first frame, inside the
// reader's attempt: the moment between reading a frame and converting it.
class HookAfterFirstFrame final : public ByteSource {
 public:
  HookAfterFirstFrame(std::unique_ptr<ByteSource> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}

  platform::Result<std::size_t> read(std::span<std::uint8_t> out) override {
    auto n = inner_->read(out);
    if (n && hook_) {
      total_ += *n;
      if (total_ >= capture_reader::frame_bytes) std::exchange(hook_, nullptr)();
    }
    return n;
  }
  void wait(std::size_t wanted, std::chrono::milliseconds limit) override {
    inner_->wait(wanted, limit);
  }

 private:
  std::unique_ptr<ByteSource> inner_;
  std::function<void()> hook_;
  std::size_t total_ = 0;
};

bool all_equal(const CapturedFrame& frame, float value) {
  return frame.samples.size() == 960 &&
         std::all_of(frame.samples.begin(), frame.samples.end(), [&](float s) { return s == value; });
}

TEST(CaptureThread, FramesCarryTheMicrophonesSamplesInOrder) {
  CaptureRig rig;
  rig.start();
  // Frames of 960 samples straddle the device's cycles of 256.
  std::vector<std::int16_t> samples(3 * 960);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(int(i) * 23 - 30000);
  rig.capture(samples);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(::testing::Message() << "frame " << k);
    auto frame = rig.next_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->stamp, 0u);
    ASSERT_EQ(frame->samples.size(), 960u);
    for (std::size_t j = 0; j < 960; ++j)
      ASSERT_EQ(frame->samples[j], sample_to_float(samples[k * 960 + j])) << "sample " << j;
  }
  EXPECT_EQ(rig.errors->read(), std::nullopt);
}

TEST(CaptureThread, AMutedCallSendsStampedSilence) {
  CaptureRig rig;
  rig.control->set_muted(true);
  rig.start();
  rig.capture_frames(3, 12000);
  for (int i = 0; i < 3; ++i) {
    auto frame = rig.next_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->stamp, 5u);
    EXPECT_TRUE(all_equal(*frame, 0.0f));
  }
}

// Speech captured while muted is still waiting (in the ring, or in the frame
// being put together) when the user unmutes: none of it may ever be sent.
TEST(CaptureThread, NothingSpokenWhileMutedIsSentAfterUnmute) {
  constexpr std::int16_t muted_speech = 8192, after_unmute = 4096;
  for (bool in_partial_frame : {false, true}) {
    SCOPED_TRACE(in_partial_frame ? "in the frame being put together" : "in the ring");
    CaptureRig rig;
    rig.control->set_muted(true);
    const auto muted_word = rig.control->read();
    if (in_partial_frame) {
      rig.start();
      rig.capture(std::vector<std::int16_t>(500, muted_speech));
      ASSERT_TRUE(rig.all_read());
      rig.control->set_muted(false);
    } else {
      // Three and a half frames wait when the thread first looks.
      rig.capture(std::vector<std::int16_t>(3 * 960 + 480, muted_speech));
      rig.control->set_muted(false);
      rig.start(muted_word);
    }

    int live_frames = 0;
    ASSERT_TRUE(wait_until([&] {
      if (rig.side->ring.size() == 0) rig.capture_frames(1, after_unmute);
      for (;;) {
        auto polled = rig.receiver->try_receive();
        auto* frame = std::get_if<CapturedFrame>(&polled);
        if (!frame) break;
        if (frame->stamp == 8) {
          ++live_frames;
          EXPECT_TRUE(all_equal(*frame, 0.125f)) << "only audio captured after the unmute";
        } else {
          EXPECT_EQ(frame->stamp, muted_word);
          EXPECT_TRUE(all_equal(*frame, 0.0f));
        }
      }
      return live_frames >= 3;
    }));
  }
}

// A frame read under one word and converted under another is silenced, in
// both directions: the word it was read under is not enough, nor is the
// muted bit of the word at conversion.
TEST(CaptureThread, AFrameReadBeforeAMuteChangeButConvertedAfterIsSentAsZeros) {
  struct Case {
    const char* name;
    bool muted_at_read;
  };
  const Case cases[] = {
      {"read live, muted before conversion", false},
      {"read muted, unmuted before conversion", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    rig.control->set_muted(c.muted_at_read);
    const auto word_at_read = rig.control->read();
    rig.start({}, [&](std::unique_ptr<ByteSource> inner) {
      return std::make_unique<HookAfterFirstFrame>(
          std::move(inner), [control = rig.control, muted = !c.muted_at_read] {
            control->set_muted(muted);
          });
    });
    rig.capture_frames(1, 8192);
    auto frame = rig.next_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->stamp, word_at_read);
    EXPECT_NE(rig.control->read(), word_at_read);
    EXPECT_TRUE(all_equal(*frame, 0.0f));
  }
}

TEST(CaptureThread, AFullQueueDropsTheNewestFramesWithoutBlocking) {
  CaptureRig rig;
  rig.start();
  auto value = [](int n) { return static_cast<std::int16_t>(n * 256); };
  auto sample = [&](int n) { return sample_to_float(value(n)); };
  // Once frame n has been read, frame n - 1 has been offered to the queue.
  for (int n = 1; n <= 22; ++n) {
    rig.capture_frames(1, value(n));
    ASSERT_TRUE(rig.all_read()) << "frame " << n << ": the thread is blocked";
  }
  for (int n = 1; n <= 8; ++n) {
    auto polled = rig.receiver->try_receive();
    auto* frame = std::get_if<CapturedFrame>(&polled);
    ASSERT_TRUE(frame) << "frame " << n;
    EXPECT_TRUE(all_equal(*frame, sample(n))) << "frame " << n;
  }
  // Frames 9 to 21 found the queue full; 22 may have found room meanwhile.
  rig.capture_frames(1, value(23));
  auto later = rig.next_frame();
  ASSERT_TRUE(later) << "the thread carried on";
  if (later->samples.at(0) == sample(22)) later = rig.next_frame();
  ASSERT_TRUE(later);
  EXPECT_TRUE(all_equal(*later, sample(23)));
}

TEST(CaptureThread, ASendTaskThatIsGoneDoesNotStopCapture) {
  CaptureRig rig;
  rig.start();
  rig.receiver.reset();
  for (int n = 1; n <= 20; ++n) {
    rig.capture_frames(1, 2048);
    ASSERT_TRUE(rig.all_read()) << "frame " << n;
  }
  EXPECT_EQ(rig.errors->read(), std::nullopt);
}

// The stream goes (the connection rings the bell when it does): capture ends,
// as a failure unless the call was stopping, and the send task sees the queue
// end either way.
TEST(CaptureThread, EndOfCaptureIsReportedOnlyWhileTheCallLives) {
  struct Case {
    const char* name;
    bool stream_goes_as_the_call_stops;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"the stream goes during the call", false, capture_stopped_text},
      {"the stream goes as the call stops", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureRig rig;
    if (c.stream_goes_as_the_call_stops) {
      rig.stream_gone = [control = rig.control, gone = rig.gone] {
        if (!gone->load()) return false;
        control->stop();
        return true;
      };
    }
    rig.start();
    rig.capture_frames(1, 1000);
    ASSERT_TRUE(rig.next_frame());
    rig.gone->store(true);
    rig.side->bell.ring();
    ASSERT_TRUE(rig.thread.ended_within());
    EXPECT_TRUE(rig.queue_closed());
    EXPECT_EQ(rig.errors->read(), c.error);
  }
}

}  // namespace
}  // namespace voice_audio
