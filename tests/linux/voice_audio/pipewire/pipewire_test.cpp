// The real tools in a private PipeWire session: wpctl for the device list,
// pw-play for the ring tone, heard on the sinks' monitors.
#include <gtest/gtest.h>

#include "linux_main/ringer_commands.hpp"
#include "support/event_capture.hpp"
#include "support/pipewire_session.hpp"
#include "support/scoped_env.hpp"
#include "support/sink_recorder.hpp"
#include "support/temp_dir.hpp"
#include "voice_audio/devices.hpp"

namespace {

using namespace std::chrono_literals;
using platform::json;
using test_support::SinkRecorder;
using voice_audio::Endpoint;

// Runs the device list and the ringer commands against a real PipeWire session with three sinks.
// The fixture points XDG_DATA_HOME at a temporary directory, so the settings a test saves end up
// there. Tests call the command handlers directly and read their replies from an EventCapture. For
// the ring tone, two recorders listen to two sinks at the same time, so one run shows both where
// the tone is and where it is not.
class RealPipeWire : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with
    // substituted tools or without a session.
    ASSERT_EQ(std::getenv("QUORBIT_TOOL_DIR"), nullptr) << "these tests use the real tools";
    ASSERT_EQ(session_.failure(), "");
    env_.set("XDG_DATA_HOME", data_.path().string());
  }

  // The first sink is the default one.
  test_support::PipeWireSession session_{{.sinks = {{"quorbit-test-speakers", "Test Speakers"},
                                                    {"quorbit-test-headset", "Test Headset"},
                                                    {"quorbit-test-bare", ""}}}};
  // Declared before env_ and therefore destroyed after it, so the directory exists for as long as
  // the override that names it.
  test_support::TempDir data_;
  test_support::ScopedEnv env_;
};

TEST_F(RealPipeWire, DevicesListsTheSinksInOrderWithTheirDescriptions) {
  auto found = voice_audio::devices();
  ASSERT_TRUE(found.ok()) << found.message();
  // The third sink was created with an empty description, so its node name is expected in place of
  // the display name.
  EXPECT_EQ(*found, (std::vector<Endpoint>{{"quorbit-test-speakers", "Test Speakers"},
                                           {"quorbit-test-headset", "Test Headset"},
                                           {"quorbit-test-bare", "quorbit-test-bare"}}));
}

TEST_F(RealPipeWire, TheRingerTestIsHeardOnTheRingOutputOnly) {
  struct Case {
    const char* what;
    const char* save;  // a save_ringer command, or none
    std::string heard_on;
    std::string silent_on;
  };
  // The case without settings has to come first: data_ lasts for the whole test, so a file saved
  // by an earlier case would still choose the output.
  const Case cases[] = {
      {"no settings: the default output", nullptr, "quorbit-test-speakers", "quorbit-test-headset"},
      {"the saved headset", R"({"action":"save_ringer","id":"quorbit-test-headset","volume":40})",
       "quorbit-test-headset", "quorbit-test-speakers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::EventCapture events;
    if (c.save) {
      auto saved = linux_main::save_ringer(json::parse(c.save));
      ASSERT_TRUE(saved.ok()) << saved.message();
      // Taking the save reply here also clears it, so the later take() holds the ringer_tested
      // event alone.
      auto lines = events.take();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(json::parse(lines[0])["ringer"]["output"]["id"], c.heard_on);
    }
    SinkRecorder ring_output(c.heard_on), other(c.silent_on);
    ASSERT_EQ(ring_output.failure(), "");
    ASSERT_EQ(other.failure(), "");
    // Both monitors are linked and running before the tone starts.
    ASSERT_TRUE(ring_output.wait_for_samples(4800, 10s));
    // The silent sink must deliver samples too; otherwise a peak of 0 could simply mean that
    // nothing was recorded.
    ASSERT_TRUE(other.wait_for_samples(4800, 10s));

    auto tested = linux_main::test_ringer(json::parse(R"({"action":"test_ringer"})"));
    ASSERT_TRUE(tested.ok()) << tested.message();
    EXPECT_EQ(events.take(), (std::vector<std::string>{R"({"event":"ringer_tested"})"}));

    auto heard = ring_output.stop();
    auto not_heard = other.stop();
    // The chime peaks near 14,000 of 32,768 and rings four times in 2.2 s.
    EXPECT_GT(heard.peak, 8000);
    EXPECT_GT(heard.loud_samples, 4800u) << "more than 100 ms of tone";
    EXPECT_LT(not_heard.peak, 100);
  }
}

TEST_F(RealPipeWire, AudioDevicesRepliesWithTheRealSinks) {
  test_support::EventCapture events;
  auto status = linux_main::audio_devices(json::parse(R"({"action":"audio_devices"})"));
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(events.take(),
            (std::vector<std::string>{
                R"({"event":"audio_devices","outputs":[{"id":"quorbit-test-speakers","name":"Test Speakers"},{"id":"quorbit-test-headset","name":"Test Headset"},{"id":"quorbit-test-bare","name":"quorbit-test-bare"}],"ringer":{"output":null,"volume":70}})"}));
}

}  // namespace
