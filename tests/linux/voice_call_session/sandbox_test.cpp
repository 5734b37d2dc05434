// The call sandbox that the call tests stand on: two devices, each with its
// own audio and keyring, enrolled and paired at the service, idle; the probes
// the call tests read; and rules of the service aimed at one device only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "call_checks.hpp"
#include "support/call_device.hpp"
#include "support/spectrum.hpp"

namespace {

using platform::json;
using test_support::CallDevice;
using test_support::CallSandbox;
using test_support::SinkRecorder;
using namespace std::chrono_literals;

class CallSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root (run inside in-netns.sh --user)";
    sandbox_.emplace(QUORBIT_SIGNALING_REF);
  }
  std::optional<CallSandbox> sandbox_;
};

// What the device's microphone carries: one second of its default source,
// after the first fifth of a second (the stream settling).
std::vector<float> microphone_second(const CallDevice& device) {
  SinkRecorder mic(std::string(CallDevice::microphone_feed) + ".source", device.runtime_dir(),
                   SinkRecorder::Capture::source);
  EXPECT_EQ(mic.failure(), "");
  constexpr std::size_t settle = SinkRecorder::rate / 5;
  EXPECT_TRUE(mic.wait_for_samples(settle + SinkRecorder::rate, 30s)) << "the microphone is silent";
  return mic.samples(settle, SinkRecorder::rate);
}

TEST_F(CallSandboxTest, TwoPairedDevicesAreReadyOnlineAndIdleWithTheirOwnAudio) {
  CallDevice ann(*sandbox_, "Ann", 440);
  CallDevice bob(*sandbox_, "Bob", 880);
  ASSERT_NE(ann.id(), bob.id());
  ASSERT_TRUE(ann.ready_and_online()) << "Ann never became ready and online";
  ASSERT_TRUE(bob.ready_and_online()) << "Bob never became ready and online";
  ASSERT_TRUE(test_support::pair_devices(*sandbox_, ann, bob));
  EXPECT_NE(ann.runtime_dir(), bob.runtime_dir());

  for (CallDevice* device : {&ann, &bob}) {
    SCOPED_TRACE(device->name());
    auto state = device->last_state();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["ready"], true);
    EXPECT_EQ((*state)["online"], true);
    EXPECT_EQ((*state)["active"], false);
    EXPECT_EQ((*state)["incoming"], false);

    // The back end plays on the speaker, never into its own microphone.
    auto sink = test_support::run_in_session(device->runtime_dir(),
                                             {"/usr/bin/wpctl", "inspect", "@DEFAULT_AUDIO_SINK@"});
    ASSERT_TRUE(sink) << "wpctl failed";
    EXPECT_NE(sink->find(std::string("node.name = \"") + CallDevice::speaker_sink + "\""),
              std::string::npos)
        << *sink;

    // Each microphone carries its own device's tone, at the feeder's level.
    auto heard = microphone_second(*device);
    ASSERT_EQ(heard.size(), static_cast<std::size_t>(SinkRecorder::rate));
    EXPECT_NEAR(test_support::dominant_frequency(heard), device->tone_hz(), 10);
    EXPECT_NEAR(test_support::magnitude_at(heard, device->tone_hz()), 0.25, 0.05);
    EXPECT_TRUE(device->tone().playing());

    // The probes find the real back end, not its wrapper scripts.
    auto pid = device->backend_pid();
    ASSERT_TRUE(pid);
    EXPECT_NE(*pid, device->backend().pid());
    auto threads = device->thread_count();
    ASSERT_TRUE(threads);
    EXPECT_GT(*threads, 1u);
    auto fds = device->open_fd_count();
    ASSERT_TRUE(fds);
    EXPECT_GT(*fds, 3u);
    // Idle: no capture or playback tool, and no call stream open.
    EXPECT_TRUE(call_test::runs_no_audio_tool(*device));
    EXPECT_TRUE(call_test::call_streams_listed(*device, false));
  }
  // While idle the speakers stay silent.
  EXPECT_TRUE(ann.speaker().wait_for_samples(SinkRecorder::rate, 30s));
  EXPECT_EQ(ann.speaker().heard().loud_samples, 0u);
}

TEST_F(CallSandboxTest, AKilledBackEndRestartsWithTheSameIdentity) {
  CallDevice ann(*sandbox_, "Ann", 440);
  ASSERT_TRUE(ann.ready_and_online());
  const auto first = ann.backend_pid();
  ASSERT_TRUE(first);

  ASSERT_TRUE(ann.kill_backend()) << "the wrapper did not end after the back end was killed";
  EXPECT_FALSE(ann.backend_pid());
  auto status = ann.backend().wait_exit(0ms);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->success());

  const std::string id = ann.id();
  ann.restart_backend();  // throws when the identity changed
  EXPECT_EQ(ann.id(), id);
  ASSERT_TRUE(ann.ready_and_online()) << "the restarted back end is not signed in";
  auto second = ann.backend_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
}

TEST_F(CallSandboxTest, AServiceRuleNamingADeviceTouchesOnlyThatDevice) {
  CallDevice ann(*sandbox_, "Ann", 440);
  CallDevice bob(*sandbox_, "Bob", 880);
  ASSERT_TRUE(ann.ready_and_online());
  ASSERT_TRUE(bob.ready_and_online());

  auto refused = sandbox_->service().control({{"op", "misbehave"}, {"device", 7}, {"status", 503}});
  EXPECT_EQ(refused.value("ok", true), false) << refused;

  sandbox_->service().misbehave(
      {{"route", "/v2/poll"}, {"device", ann.id()}, {"status", 503}, {"times", 0}, {"body", "down"}});
  auto down = ann.state_where([](const json& e) { return e.value("online", true) == false; }, 30s);
  ASSERT_TRUE(down) << "Ann's polls were not refused";
  auto refused_poll = ann.diagnostic("/v2/poll", 30s);
  ASSERT_TRUE(refused_poll);
  EXPECT_EQ((*refused_poll)["http_status"], 503) << *refused_poll;

  // Bob's events before this marker may be older than the rule; of his polls
  // after it, at most the first was already on its way when the rule came.
  bob.send(R"({"action":"no-such-action"})");
  ASSERT_TRUE(bob.event_where([](const json& e) { return e.value("event", "") == "error"; }));
  for (int i = 0; i < 2; ++i) {
    auto poll = bob.diagnostic("/v2/poll", 30s);
    ASSERT_TRUE(poll);
    EXPECT_EQ((*poll)["http_status"], 200) << *poll;
  }
  EXPECT_EQ(bob.last_state().value_or(json::object()).value("online", false), true);

  sandbox_->service().control({{"op", "clear"}});
  EXPECT_TRUE(ann.state_where([](const json& e) { return e.value("online", false); }, 30s))
      << "Ann did not come back once the rule was cleared";
}

}  // namespace
