// The sandbox of scripts/run.sh, driven as a front end on a desktop would
// drive it: the desktop's PipeWire session here is a private one with a tone
// in its microphone and a recorder on its speaker. Calling Echo must bring the
// caller's own voice back, about a second late.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "support/backend_process.hpp"
#include "support/pipewire_session.hpp"
#include "support/sink_recorder.hpp"
#include "support/spectrum.hpp"
#include "support/tone_feeder.hpp"

namespace {

using platform::json;
using namespace std::chrono_literals;
using test_support::SinkRecorder;

constexpr double tone_hz = 600;
constexpr std::size_t second = SinkRecorder::rate;

std::function<bool(const json&)> status_is(const std::string& status) {
  return [status](const json& e) {
    return e.value("event", "") == "state" && e.value("status", "") == status;
  };
}

// Whether the tone is heard in the 100 ms from `from`.
bool tone_in(SinkRecorder& speaker, std::size_t from) {
  const auto window = speaker.samples(from, second / 10);
  if (window.size() < second / 10) return false;
  float peak = 0;
  for (float v : window) peak = std::max(peak, std::abs(v));
  return peak > 0.03f && std::abs(test_support::magnitude_at(window, tone_hz)) > 0.01;
}

TEST(Sandbox, CallingEchoBringsYourOwnVoiceBackASecondLater) {
  test_support::PipeWireDevices devices;
  devices.sinks = {{"desk-speaker", "Desk speaker"}};
  devices.microphone_feed = "desk-mic";
  test_support::PipeWireSession desktop(devices, test_support::PipeWireSession::RuntimeDir::kept);
  ASSERT_EQ(desktop.failure(), "");
  std::optional<test_support::ToneFeeder> voice;
  voice.emplace(desktop.runtime_dir(), "desk-mic", tone_hz);
  ASSERT_EQ(voice->failure(), "");
  SinkRecorder speaker("desk-speaker", desktop.runtime_dir());
  ASSERT_EQ(speaker.failure(), "");

  test_support::BackendProcess sandbox(
      {QUORBIT_SANDBOX}, test_support::environment_for_session(desktop.runtime_dir()));
  // A front end's view: the back end's identity first, then Echo among the contacts.
  auto first = sandbox.next_event(120s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value("event", ""), "identity");
  std::string echo_id;
  ASSERT_TRUE(sandbox.wait_for(
      [&](const json& e) {
        if (e.value("event", "") != "state" || !e.value("ready", false)) return false;
        const json contacts = e.value("contacts", json::object());
        for (const auto& [id, name] : contacts.items())
          if (name == "Echo") echo_id = id;
        return !echo_id.empty();
      },
      60s));

  sandbox.send(platform::to_text(json{{"action", "call"}, {"peer", echo_id}}));
  ASSERT_TRUE(sandbox.wait_for(status_is("Connected"), 60s)) << "the call to Echo never connected";

  // The voice comes back: wait until it is heard steadily.
  const std::size_t connected = speaker.size();
  std::optional<std::size_t> heard;
  for (std::size_t at = connected; !heard && at < connected + 10 * second; at += second / 10) {
    ASSERT_TRUE(speaker.wait_for_samples(at + second / 10, 5s));
    if (tone_in(speaker, at)) heard = at;
  }
  ASSERT_TRUE(heard) << "nothing of the caller's voice came back within ten seconds";
  ASSERT_TRUE(speaker.wait_for_samples(*heard + 2 * second, 5s));
  const auto window = speaker.samples(*heard + second / 2, second);
  EXPECT_NEAR(test_support::dominant_frequency(window), tone_hz, 10);

  // Silence the microphone: what is already on its way still arrives, for
  // at least the echo's second, and then stops (nothing feeds it back).
  const std::size_t stopped = speaker.size();
  voice->stop();
  constexpr std::size_t watched = 8 * second;
  ASSERT_TRUE(speaker.wait_for_samples(stopped + watched, 12s));
  std::size_t last_heard = stopped;
  for (std::size_t at = stopped; at < stopped + watched; at += second / 10)
    if (tone_in(speaker, at)) last_heard = at + second / 10;
  const double tail_s = static_cast<double>(last_heard - stopped) / second;
  RecordProperty("echo_tail_ms", static_cast<int>(tail_s * 1000));
  EXPECT_GE(tail_s, 1.0) << "the voice came back too soon to be an echo a second late";
  EXPECT_LT(tail_s, 6.0) << "the voice did not stop after the microphone fell silent";

  sandbox.send(R"({"action":"hangup"})");
  EXPECT_TRUE(sandbox.wait_for(status_is("Ended"), 15s));
  sandbox.close_input();
  auto status = sandbox.wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

}  // namespace
