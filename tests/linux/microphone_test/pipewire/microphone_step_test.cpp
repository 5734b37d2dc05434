// The microphone test as a step of the call worker, recording from a private
// PipeWire session: what the view shows while it records and after, quitting
// in the middle of it, and a desktop without a sound server.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "microphone_test/microphone_test.hpp"
#include "platform/flags.hpp"
#include "platform/runtime.hpp"
#include "support/pipewire_session.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_feeder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* start_text =
    "Microphone test: speak for five seconds. Audio is measured in memory; not saved or sent.";

// Whether the session lists the back end's capture stream.
bool capture_stream_listed(const fs::path& runtime_dir) {
  auto nodes = test_support::run_in_session(runtime_dir, {"/usr/bin/pw-cli", "ls", "Node"});
  return nodes && nodes->find("node.name = \"quorbit-capture\"") != std::string::npos;
}

// Waits until the capture stream is listed (or, `listed` false, gone).
bool await_capture_stream(const fs::path& runtime_dir, bool listed) {
  const auto deadline = Clock::now() + 20s;
  while (capture_stream_listed(runtime_dir) != listed) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class MicrophoneStep : public testing::Test {
 protected:
  MicrophoneStep() {
    // What the worker had shown before: the step replaces all but `muted`.
    view_.update([](voice_call::ViewFields& f) {
      f.status = "Ready";
      f.caller = "someone";
      f.incoming = true;
      f.muted = true;
    });
  }

  std::future<void> start() {
    return asio::co_spawn(runtime_.executor(), microphone_test::test_microphone(view_),
                          asio::use_future);
  }

  // Made before the runtime's threads start: it sets XDG_RUNTIME_DIR. The
  // loopback microphone is the default source; a silent one stands beside it.
  test_support::PipeWireSession session_{{.sinks = {{"quorbit-test-speakers", "Test Speakers"}},
                                          .sources = {{"quorbit-test-silent-mic", "Silent Mic"}},
                                          .microphone_feed = "quorbit-mic-feed"}};
  voice_call::View view_;
  platform::Runtime runtime_{2};
};

TEST_F(MicrophoneStep, ShowsItsStartWhileRecordingAndItsResultAfter) {
  ASSERT_EQ(session_.failure(), "");
  test_support::ToneFeeder tone(session_.runtime_dir(), "quorbit-mic-feed", 1000);
  ASSERT_EQ(tone.failure(), "");

  // A silent source stands beside it: the test records the desktop's default.
  auto done = start();
  ASSERT_TRUE(await_capture_stream(session_.runtime_dir(), true)) << "the test never started recording";
  auto during = view_.snapshot();
  EXPECT_EQ(during.status, start_text);
  EXPECT_TRUE(during.active);
  EXPECT_FALSE(during.incoming);
  EXPECT_EQ(during.caller, "");

  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  done.get();
  auto after = view_.snapshot();
  EXPECT_EQ(after.status.rfind("Microphone signal detected. Peak ", 0), 0u) << after.status;
  EXPECT_NE(after.status.find("; 240000 samples. No audio was saved or sent."), std::string::npos)
      << after.status;
  EXPECT_FALSE(after.active);
  EXPECT_FALSE(after.incoming);
  EXPECT_TRUE(after.muted);
  EXPECT_TRUE(await_capture_stream(session_.runtime_dir(), false)) << "the recording outlived the test";
}

TEST_F(MicrophoneStep, QuittingCancelsTheTestAndStopsTheRecording) {
  ASSERT_EQ(session_.failure(), "");
  auto done = start();
  ASSERT_TRUE(await_capture_stream(session_.runtime_dir(), true)) << "the test never started recording";
  platform::set_quitting();
  auto finished = done.wait_for(20s);
  platform::QUITTING.store(false);  // this process goes on with other tests
  ASSERT_EQ(finished, std::future_status::ready);
  done.get();
  EXPECT_EQ(view_.snapshot().status,
            "Microphone test failed: Microphone test cancelled; capture was stopped.");
  EXPECT_TRUE(await_capture_stream(session_.runtime_dir(), false)) << "the recording went on";
}

TEST(MicrophoneStepWithoutSoundServer, SaysTheCaptureCouldNotStart) {
  // A runtime directory where no PipeWire socket is; set before any thread.
  test_support::TempDir empty;
  test_support::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", empty.path().string());
  env.unset("PIPEWIRE_RUNTIME_DIR");
  env.unset("PIPEWIRE_REMOTE");
  voice_call::View view;
  {
    platform::Runtime runtime(2);
    auto done = asio::co_spawn(runtime.executor(), microphone_test::test_microphone(view),
                               asio::use_future);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    done.get();
  }
  const std::string prefix = "Microphone test failed: Microphone capture could not start: ";
  const auto status = view.snapshot().status;
  EXPECT_EQ(status.rfind(prefix, 0), 0u) << status;
  EXPECT_GT(status.size(), prefix.size()) << "no reason given";
  EXPECT_FALSE(view.snapshot().active);
}

}  // namespace
