// What the call tests check and the fixture they stand on: two paired
// devices, Ann (440 Hz in her microphone) and Bob (880 Hz), in the call
// sandbox, and the ways to read what a call left behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "support/call_device.hpp"

namespace call_test {

using platform::json;
using test_support::CallDevice;
using test_support::CallSandbox;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t second = test_support::SinkRecorder::rate;
inline constexpr const char* unavailable = "The person you called is unavailable.";
inline constexpr const char* incoming_status = "Incoming call \xe2\x80\x94 Answer or Decline";
inline constexpr const char* preparing_status = "Connecting \xe2\x80\x94 preparing secure call";

std::function<bool(const json&)> status_is(const std::string& status);
std::function<bool(const json&)> status_starts_with(const std::string& prefix);

// Requests to `route` the device has reported so far.
std::size_t requests_seen(CallDevice& device, const std::string& route);
// True once the device has reported at least `count` requests to `route`,
// counting those already read past while waiting for something else.
bool requested(CallDevice& device, const std::string& route, std::size_t count = 1,
               std::chrono::milliseconds limit = 15s);

// Every record in a device's diagnostics directory, by file name.
std::map<std::string, json> records_of(const CallDevice& device);
// The call identifier of the only call a device recorded.
std::string only_call_id(const std::map<std::string, json>& records);

// The records of call `id` that the service ended with `state` and
// `reason`: the result record, an exit without error, the counters.
void expect_ended_by_service(std::map<std::string, json>& records, const std::string& id,
                             const std::string& state, const std::string& reason);

// One second of what a speaker played, from sample `from`.
struct Window {
  double hz = 0;   // the loudest frequency
  double rms = 0;
  int peak = 0;    // of 32768
};
Window window_at(test_support::SinkRecorder& speaker, std::size_t from);

// The talker's tone on the listener's speaker, steadily: `seconds` windows in
// a row, each at the tone's frequency and clearly audible, and the whole
// stretch without more than an occasional click.
void expect_hears(CallDevice& listener, const CallDevice& talker, std::size_t from, int seconds);
// Nothing louder than a few 16-bit steps, for `seconds` windows in a row.
void expect_silence(CallDevice& listener, std::size_t from, int seconds);
// The back end runs no capture or playback tool (arecord, aplay): call audio
// goes through its own PipeWire streams.
testing::AssertionResult runs_no_audio_tool(CallDevice& device);
// The device's PipeWire session lists both of the back end's call streams
// (`listed`), or neither, within `limit` (a stream takes a moment to come or
// go). Fails when the session cannot be asked.
testing::AssertionResult call_streams_listed(CallDevice& device, bool listed,
                                             std::chrono::milliseconds limit = 10s);
// After a call: no tool, and no call stream left in the session.
testing::AssertionResult no_call_audio_left(CallDevice& device);

// A back end's threads and open descriptors, to see that nothing is left.
struct Footprint {
  std::size_t threads = 0, fds = 0;
  bool operator==(const Footprint&) const = default;
};
Footprint footprint_of(CallDevice& device);
// The device's footprint comes back to `expected` within `limit` (what a
// connection leaves takes a moment to go).
void expect_settles_at(CallDevice& device, const Footprint& expected,
                       std::chrono::milliseconds limit = 20s);

// What a peer connection keeps in a back end while it lives: its network
// thread ("call-net") and its UDP sockets (ICE's; an idle back end has none).
// GLib's worker thread stays once started, and the other sockets (the
// service's connections, D-Bus, PipeWire) are the process's, so the first two
// are what tell whether a connection is still there; the others are counted
// for a failure's message.
struct ConnectionTraces {
  std::size_t stack_threads = 0;
  std::size_t udp_sockets = 0;
  std::size_t other_sockets = 0;
};
ConnectionTraces connection_traces(CallDevice& device);

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override;
  // What Ann's microphone carries: her 440 Hz tone, unless a test says otherwise.
  virtual test_support::DeviceAudio ann_audio() const { return {.tone_hz = 440}; }
  // Bob's: his 880 Hz tone.
  virtual test_support::DeviceAudio bob_audio() const { return {.tone_hz = 880}; }

  void call_bob();
  // Ann calls, Bob's device rings with Ann as the caller.
  void ring_bob();
  // Ann calls, Bob answers, both are shown Connected.
  void connect();
  // Bob has seen Ann end his `call`th call, and has told the service himself.
  void expect_bob_saw_hangup(std::size_t call = 1);

  std::optional<CallSandbox> sandbox_;
  std::optional<CallDevice> ann_, bob_;
};

}  // namespace call_test
