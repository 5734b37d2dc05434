// The whole engine on a private PipeWire session with WirePlumber: a
// microphone fed a known tone is the default source, null sinks stand in for
// the headset, and the daemon itself can be killed mid-call.
#include "voice_audio/engine/audio.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <span>
#include <sstream>
#include <thread>

#include "call_privacy/control.hpp"
#include "linux/voice_audio_engine/engine_test_support.hpp"
#include "support/continuity.hpp"
#include "support/own_threads.hpp"
#include "support/pipewire_session.hpp"
#include "support/scoped_env.hpp"
#include "support/sink_recorder.hpp"
#include "support/spectrum.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_feeder.hpp"
#include "voice_audio/engine/capture_thread.hpp"
#include "voice_audio/engine/device_sides.hpp"

namespace voice_audio {
namespace {

using namespace testing;
using call_privacy::CapturedFrame;
using call_privacy::Control;
namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

constexpr const char* speakers = "quorbit-engine-speakers";
constexpr const char* other_sink = "quorbit-engine-other";
constexpr const char* microphone_feed = "quorbit-engine-mic";

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The session's PipeWire daemon: the process named pipewire started with the
// session's runtime directory (this test's PID namespace shows only its own).
std::optional<pid_t> daemon_of(const fs::path& runtime_dir) {
  const std::string wanted = "XDG_RUNTIME_DIR=" + runtime_dir.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (read_text(entry.path() / "comm") != "pipewire\n") continue;
    std::istringstream env(read_text(entry.path() / "environ"));
    for (std::string variable; std::getline(env, variable, '\0');)
      if (variable == wanted) return std::stoi(name);
  }
  return std::nullopt;
}

// Whether the session's graph has a node of that name.
std::optional<bool> has_node(const fs::path& runtime_dir, const std::string& node) {
  auto listing = test_support::run_in_session(runtime_dir, {"/usr/bin/pw-cli", "ls", "Node"});
  if (!listing) return std::nullopt;
  return listing->find("node.name = \"" + node + "\"") != std::string::npos;
}

// How many of the `window`-sample stretches of `samples` carry a clean
// half-scale sine of `hz` (DFT magnitude 0.25). A stretch with lost, repeated
// or delayed audio in it shows less; so does one of another level or pitch.
// Stretches rather than the whole: the session's own tone feed glitches now
// and then on a busy machine, and one phase jump spoils a whole second.
int clean_stretches(std::span<const float> samples, double hz, std::size_t window) {
  int clean = 0;
  for (std::size_t at = 0; at + window <= samples.size(); at += window)
    if (std::fabs(test_support::magnitude_at(samples.subspan(at, window), hz) - 0.25) < 0.02) ++clean;
  return clean;
}

float peak(const CapturedFrame& frame) {
  float p = 0;
  for (float s : frame.samples) p = std::max(p, std::fabs(s));
  return p;
}

class AudioOnPipeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(session_.failure(), "");
    ASSERT_EQ(tone_.failure(), "");
  }

  void start() {
    auto started = Audio::start_controlled(control_, io_.get_executor());
    ASSERT_TRUE(started.ok()) << started.message();
    audio_.emplace(std::move(*started));
  }

  // Polls the capture queue until `enough` holds for what arrived (kept in
  // order), the queue closes, or 30 s pass.
  std::vector<CapturedFrame> frames_until(CaptureReceiver& receiver,
                                          const std::function<bool(const std::vector<CapturedFrame>&)>& enough) {
    std::vector<CapturedFrame> frames;
    wait_until(
        [&] {
          for (;;) {
            auto polled = receiver.try_receive();
            if (std::holds_alternative<platform::Closed>(polled)) return true;
            auto* frame = std::get_if<CapturedFrame>(&polled);
            if (!frame) return enough(frames);
            frames.push_back(std::move(*frame));
            if (enough(frames)) return true;
          }
        },
        30s);
    return frames;
  }

  // True once the last 50 frames (a second) are all loud.
  static bool a_loud_second(const std::vector<CapturedFrame>& frames) {
    return frames.size() >= 50 &&
           std::all_of(frames.end() - 50, frames.end(), [](const auto& f) { return peak(f) > 0.3f; });
  }

  test_support::PipeWireSession session_{{.sinks = {{speakers, "Speakers"}, {other_sink, "Other"}},
                                          .microphone_feed = microphone_feed}};
  // A half-scale 1 kHz tone into the microphone, for longer than any test.
  test_support::ToneFeeder tone_{session_.runtime_dir(), microphone_feed, 1000, 60};
  asio::io_context io_;
  std::shared_ptr<Control> control_ = Control::create();
  std::optional<Audio> audio_;
};

TEST_F(AudioOnPipeWire, CapturedFramesCarryTheMicrophonesTone) {
  start();
  auto receiver = audio_->take_capture();
  ASSERT_TRUE(receiver);
  EXPECT_FALSE(audio_->take_capture()) << "the receiving end is handed out once";

  auto frames = frames_until(*receiver, a_loud_second);
  ASSERT_TRUE(a_loud_second(frames)) << frames.size() << " frames; " << audio_->error().value_or("");
  std::vector<float> second;
  for (auto it = frames.end() - 50; it != frames.end(); ++it) {
    EXPECT_EQ(it->stamp, 0u);
    ASSERT_EQ(it->samples.size(), 960u);
    EXPECT_NEAR(peak(*it), 0.5f, 0.03f);
    second.insert(second.end(), it->samples.begin(), it->samples.end());
  }
  EXPECT_NEAR(test_support::dominant_frequency(second), 1000, test_support::heard_tone_tolerance_hz);
  // Frame by frame (20 periods each).
  if (test_support::continuity_is_judged) {
    EXPECT_GE(clean_stretches(second, 1000, 960), 45) << "of 50 frames";
  }

  const auto figures = audio_->figures();
  EXPECT_GT(figures.quantum_samples, 0u);
  EXPECT_LE(figures.quantum_samples, stream_quantum_samples) << "the graph runs our short cycles";
  EXPECT_EQ(audio_->error(), std::nullopt);
}

// A half-scale 440 Hz tone handed over like decoded audio, 20 ms every 20 ms.
TEST_F(AudioOnPipeWire, ReceivedAudioIsPlayedOnTheDefaultSinkOnly) {
  test_support::SinkRecorder heard(speakers, session_.runtime_dir()),
      elsewhere(other_sink, session_.runtime_dir());
  ASSERT_EQ(heard.failure(), "");
  ASSERT_TRUE(heard.wait_for_samples(4800, 10s)) << "the recorder is linked";
  ASSERT_TRUE(elsewhere.wait_for_samples(4800, 10s));

  start();
  auto playback = audio_->playback();
  std::vector<float> list(960);
  std::size_t phase = 0;
  auto due = clock::now();
  const auto deadline = due + 30s;
  constexpr std::uint64_t wanted_loud = 72000;  // a second and a half of tone
  while (heard.heard().loud_samples < wanted_loud && clock::now() < deadline) {
    for (float& s : list)
      s = 0.5f * float(std::sin(2 * std::numbers::pi * 440.0 * double(phase++) / 48000.0));
    EXPECT_TRUE(playback.try_send(list)) << "a queue taken at the pace of the device is never full";
    due += 20ms;
    std::this_thread::sleep_until(due);
  }
  ASSERT_GE(heard.heard().loud_samples, wanted_loud) << audio_->error().value_or("");

  const auto raw = heard.raw_samples(0, heard.size());
  const auto first_loud = std::find_if(raw.begin(), raw.end(), [](std::int16_t s) {
    return std::abs(int(s)) >= test_support::SinkRecorder::loud_level;
  });
  // A second from a quarter of a second in, past any start-up.
  const auto second = heard.samples(std::size_t(first_loud - raw.begin()) + 12000, 48000);
  ASSERT_EQ(second.size(), 48000u);
  EXPECT_NEAR(test_support::dominant_frequency(second), 440, test_support::heard_tone_tolerance_hz);
  // In tenths of a second (44 periods each).
  if (test_support::continuity_is_judged) {
    EXPECT_GE(clean_stretches(second, 440, 4800), 8) << "of 10";
  }
  const auto loudest = heard.stop().peak;
  EXPECT_GT(loudest, 15500);
  EXPECT_LT(loudest, 17000);
  EXPECT_LT(elsewhere.stop().peak, 100) << "only the default sink plays it";
  EXPECT_EQ(audio_->error(), std::nullopt);
}

// The daemon dies mid-call: the call learns of it from the error slot, as a
// stopped microphone, within seconds.
TEST_F(AudioOnPipeWire, AKilledDaemonIsReportedAsStoppedCapture) {
  start();
  auto receiver = audio_->take_capture();
  ASSERT_TRUE(a_loud_second(frames_until(*receiver, a_loud_second)));
  std::atomic<int> told{0};
  audio_->watch_error([&] { ++told; });

  const auto daemon = daemon_of(session_.runtime_dir());
  ASSERT_TRUE(daemon) << "no pipewire process for " << session_.runtime_dir();
  ASSERT_EQ(::kill(*daemon, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return audio_->error().has_value(); }, 10s));
  EXPECT_EQ(audio_->error(), std::optional<std::string>(capture_stopped_text));
  EXPECT_EQ(told.load(), 1);
  EXPECT_TRUE(wait_until([&] {
    return std::holds_alternative<platform::Closed>(receiver->try_receive());
  })) << "the send task sees the capture queue end";

  TestThread release([&] { audio_.reset(); });
  EXPECT_TRUE(release.ended_within()) << "release does not hang on a dead daemon";
}

// Releasing the engine sets the stopped bit, ends both threads and both
// streams: nothing is left running, in this process or in the graph.
TEST_F(AudioOnPipeWire, ReleaseStopsEverythingPromptly) {
  test_support::SinkRecorder heard(speakers, session_.runtime_dir());
  ASSERT_TRUE(heard.wait_for_samples(4800, 10s));
  const int threads_before = test_support::thread_count();
  start();
  auto receiver = audio_->take_capture();
  ASSERT_TRUE(a_loud_second(frames_until(*receiver, a_loud_second)));
  EXPECT_GT(test_support::thread_count(), threads_before);
  for (const char* node : {"quorbit-capture", "quorbit-playback"})
    EXPECT_EQ(has_node(session_.runtime_dir(), node), true) << node;
  auto slot = audio_->error_slot();

  TestThread release([&] { audio_.reset(); });
  ASSERT_TRUE(release.ended_within());
  release.join();
  EXPECT_TRUE(call_privacy::is_stopped(control_->read()));
  EXPECT_EQ(test_support::thread_count(), threads_before) << test_support::thread_names();
  EXPECT_EQ(slot->read(), std::nullopt) << "a release is not a failure";
  for (const char* node : {"quorbit-capture", "quorbit-playback"}) {
    EXPECT_TRUE(wait_until([&] { return has_node(session_.runtime_dir(), node) == false; }))
        << node << " is still in the graph";
  }

  // The send task, awaiting its next frame, learns that capture has ended.
  ASSERT_TRUE(wait_until([&] {
    return std::holds_alternative<platform::Closed>(receiver->try_receive());
  }));
  auto next = asio::co_spawn(io_, receiver->receive(), asio::use_future);
  io_.run_for(10s);
  ASSERT_EQ(next.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(next.get(), std::nullopt);
}

// Without a session to reach, or with the call already over, the start fails
// and leaves nothing behind.
TEST(AudioStart, FailuresSayWhichSideAndLeaveNothingRunning) {
  struct Case {
    const char* name;
    bool stopped_first;
    std::string error;
    bool with_reason;  // the library's reason follows
  };
  const Case cases[] = {
      {"the call stopped before the start", true, "Audio start cancelled", false},
      {"no PipeWire to connect to", false, "Microphone start: ", true},
  };
  test_support::TempDir empty_runtime;
  test_support::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", empty_runtime.path().string());
  env.unset("PIPEWIRE_RUNTIME_DIR");
  env.unset("PIPEWIRE_REMOTE");
  asio::io_context io;
  // A sanitizer's runtime starts a thread of its own when the process first
  // starts one; that one is not the engine's to leave behind.
  std::thread([] {}).join();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int threads_before = test_support::thread_count();
    auto control = Control::create();
    if (c.stopped_first) control->stop();
    const auto word = control->read();
    auto started = Audio::start_controlled(control, io.get_executor());
    ASSERT_FALSE(started.ok());
    if (c.with_reason) {
      EXPECT_THAT(started.message(), ::testing::StartsWith(c.error));
      EXPECT_GT(started.message().size(), c.error.size());
    } else {
      EXPECT_EQ(started.message(), c.error);
    }
    EXPECT_EQ(control->read(), word) << "a failed start leaves the call's word alone";
    EXPECT_EQ(test_support::thread_count(), threads_before) << test_support::thread_names();
  }
}

}  // namespace
}  // namespace voice_audio
