// Calls meeting faults from outside: the device's sound server killed, its
// only speaker removed or its session manager frozen during a call, the
// signaling service out of reach for a while, a peer whose certificate is
// not the one described, candidates that lead nowhere. Each call ends with
// its sentence (or rides the fault out), tells the service, and leaves no
// call audio behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <thread>
#include <tuple>
#include <utility>

#include "call_checks.hpp"
#include "support/spectrum.hpp"

namespace call_test {
namespace {

constexpr const char* capture_stopped =
    "Failed: Microphone capture stopped. Check Ubuntu sound settings and headset connection.";
constexpr const char* playback_stopped =
    "Failed: Headphone playback stopped. Check Ubuntu sound settings and headset connection.";

class Fault : public TwoDevices {
 protected:
  // Ann's call ended by a local fault: the sentence, the record, the
  // hang-up at the service that Bob sees, and no call audio left.
  void expect_ann_failed_with(const std::string& status) {
    const json& exit = exit_record();
    EXPECT_EQ(exit["exit_kind"], "local_error");
    EXPECT_EQ("Failed: " + exit["error"].get<std::string>(), status);
    ASSERT_TRUE(requested(*ann_, "/v2/hangup"));
    ASSERT_NO_FATAL_FAILURE(expect_bob_saw_hangup());
    EXPECT_TRUE(runs_no_audio_tool(*ann_));
    EXPECT_TRUE(no_call_audio_left(*bob_));
  }
  const json& exit_record() {
    records_ = records_of(*ann_);
    return records_[only_call_id(records_) + "-exit.json"];
  }
  std::map<std::string, json> records_;
};

// The node id of the default sink of `device`'s session, when it is `name`.
std::optional<std::string> default_sink_id(const CallDevice& device, const std::string& name) {
  auto inspected = test_support::run_in_session(
      device.runtime_dir(), {"/usr/bin/wpctl", "inspect", "@DEFAULT_AUDIO_SINK@"});
  // "id 34, type PipeWire:Interface:Node" and then the properties.
  if (!inspected || inspected->rfind("id ", 0) != 0 ||
      inspected->find("node.name = \"" + name + "\"") == std::string::npos)
    return std::nullopt;
  return inspected->substr(3, inspected->find(',') - 3);
}

// A fault that ends Ann's connected call: what her audio is, how the fault
// strikes her device, and the sentences the call may end with (of two
// streams failing together, the first seen wins).
struct AudioFault {
  const char* name;
  test_support::DeviceAudio ann;
  std::function<testing::AssertionResult(CallDevice&)> strike;
  std::vector<std::string> statuses;
  bool session_survives;  // Ann's session can still be asked afterwards
};

const AudioFault audio_faults[] = {
    {"SoundServerKilled", {.tone_hz = 440},
     [](CallDevice& ann) {
       if (ann.kill_pipewire() >= 1) return testing::AssertionSuccess();
       return testing::AssertionFailure() << "Ann's PipeWire session was not found";
     },
     {capture_stopped, playback_stopped}, false},
    // Her microphone is a plain source: a loopback's feed would be a second
    // sink for the session manager to move playback to.
    {"OnlySpeakerRemoved", {.silent_microphone = true},
     [](CallDevice& ann) {
       auto id = default_sink_id(ann, CallDevice::speaker_sink);
       if (!id) return testing::AssertionFailure() << "the speaker is not Ann's default sink";
       if (!test_support::run_in_session(ann.runtime_dir(), {"/usr/bin/pw-cli", "destroy", *id}))
         return testing::AssertionFailure() << "pw-cli could not remove node " << *id;
       return testing::AssertionSuccess();
     },
     {playback_stopped}, true},
};

void PrintTo(const AudioFault& fault, std::ostream* out) { *out << fault.name; }

class AudioFaultEndsTheCall : public Fault, public testing::WithParamInterface<AudioFault> {
 protected:
  test_support::DeviceAudio ann_audio() const override { return GetParam().ann; }
};

TEST_P(AudioFaultEndsTheCall, WithItsSentence) {
  const AudioFault& fault = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect());
  // Both of Ann's streams are linked and running: Bob is heard on her speaker.
  expect_hears(*ann_, *bob_, ann_->speaker().size(), 1);
  ASSERT_TRUE(fault.strike(*ann_));
  const auto struck = Clock::now();
  auto failed = ann_->state_where(status_starts_with("Failed: "), 20s);
  ASSERT_TRUE(failed) << "the call outlived the fault";
  // For the log only (a busy machine, or a sanitizer, stretches it): the
  // departure is seen at once, a removed device after a second unlinked.
  std::cout << fault.name << ": the call failed "
            << std::chrono::duration<double>(Clock::now() - struck).count() << " s after the fault\n";
  const std::string status = (*failed)["status"];
  EXPECT_NE(std::find(fault.statuses.begin(), fault.statuses.end(), status), fault.statuses.end())
      << status;
  EXPECT_EQ((*failed)["active"], false);
  expect_ann_failed_with(status);
  if (fault.session_survives) {
    EXPECT_TRUE(call_streams_listed(*ann_, false));
  }
}

INSTANTIATE_TEST_SUITE_P(, AudioFaultEndsTheCall, testing::ValuesIn(audio_faults),
                         [](const testing::TestParamInfo<AudioFault>& info) {
                           return std::string(info.param.name);
                         });

// Sends SIGCONT to Ann's session manager when it goes, whatever failed.
struct Thaw {
  CallDevice& device;
  ~Thaw() { device.signal_session_manager(SIGCONT); }
};

TEST_F(Fault, AFrozenSessionManagerLeavesARunningCallAlone) {
  ASSERT_NO_FATAL_FAILURE(connect());
  Thaw thaw{*ann_};
  // The links are made: the audio runs between the streams and the devices
  // without WirePlumber.
  ASSERT_EQ(ann_->signal_session_manager(SIGSTOP), 1) << "Ann's WirePlumber was not found";
  const std::size_t ann_from = ann_->speaker().size() + second;
  const std::size_t bob_from = bob_->speaker().size() + second;
  expect_hears(*bob_, *ann_, bob_from, 4);
  expect_hears(*ann_, *bob_, ann_from, 4);
  for (const auto& state : ann_->events_seen("state"))
    EXPECT_NE(state.value("status", "").rfind("Failed", 0), 0u) << state;
  EXPECT_EQ(ann_->last_state().value_or(json::object())["status"], "Connected");

  ASSERT_EQ(ann_->signal_session_manager(SIGCONT), 1);
  ann_->send(R"({"action":"hangup"})");
  ASSERT_TRUE(ann_->state_where(status_is("Ended"), 15s));
  ASSERT_NO_FATAL_FAILURE(expect_bob_saw_hangup());
  EXPECT_TRUE(no_call_audio_left(*ann_));
}

TEST_F(Fault, AServiceOutageShorterThanTheToleranceIsRiddenOut) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Every request of both devices refused for about six seconds.
  sandbox_->service().misbehave({{"status", 503}, {"times", 0}, {"body", "down"}});
  std::this_thread::sleep_for(6s);
  sandbox_->service().expect_ok({{"op", "clear"}});
  std::this_thread::sleep_for(8s);
  for (CallDevice* d : {&*ann_, &*bob_}) {
    for (const auto& state : d->events_seen("state"))
      EXPECT_NE(state.value("status", "").rfind("Failed", 0), 0u) << d->name() << ": " << state;
    auto last = d->last_state();
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["status"], "Connected") << d->name();
    EXPECT_EQ((*last)["active"], true) << d->name();
  }
  // The voices still arrive after the outage.
  const std::size_t now = bob_->speaker().size();
  expect_hears(*bob_, *ann_, now, 2);
  ann_->send(R"({"action":"hangup"})");
  ASSERT_NO_FATAL_FAILURE(expect_bob_saw_hangup());
}

TEST_F(Fault, APeerWhoseCertificateDoesNotMatchItsFingerprintGetsNoAudioThrough) {
  // Bob reads Ann's offer with a fingerprint that her certificate does not
  // have: whoever answers the handshake is not the Ann of the description.
  sandbox_->service().misbehave(
      {{"route", "/v2/poll"}, {"device", bob_->id()}, {"times", 0}, {"flip_fingerprint", true}});
  ASSERT_NO_FATAL_FAILURE(ring_bob());
  const std::size_t answered_bob = bob_->speaker().size();
  const std::size_t answered_ann = ann_->speaker().size();
  bob_->send(R"({"action":"answer"})");
  // Long enough for audio to have flowed many times over, had it been let through.
  std::this_thread::sleep_for(15s);
  // Each second after the answer, the other voice's frequency stays far
  // below the 0.25 it arrives at in a call (Bob's ring tone may still sound
  // as he answers: other frequencies do not count).
  for (auto [listener, talker, from] : {std::tuple{&*bob_, &*ann_, answered_bob},
                                        std::tuple{&*ann_, &*bob_, answered_ann}}) {
    for (int i = 0; i < 14; ++i) {
      const auto window = listener->speaker().samples(from + i * second, second);
      EXPECT_LT(test_support::magnitude_at(window, talker->tone_hz()), 0.02)
          << listener->name() << " heard " << talker->name() << " " << i << " s after the answer";
    }
  }
  for (CallDevice* d : {&*ann_, &*bob_}) {
    for (const auto& state : d->events_seen("state"))
      EXPECT_NE(state.value("status", ""), "Connected") << d->name() << " was shown connected";
  }
  auto bob_failed = bob_->state_where(status_starts_with("Failed: "), 30s);
  ASSERT_TRUE(bob_failed) << "Bob's call never ended";
  EXPECT_EQ((*bob_failed)["status"],
            "Failed: The other device's security certificate does not match its call description");
  EXPECT_TRUE(requested(*bob_, "/v2/hangup"));
  EXPECT_TRUE(no_call_audio_left(*bob_));
  // Ann is told the call is over.
  EXPECT_TRUE(ann_->state_where([](const json& e) { return e["active"] == false; }, 30s));
}

TEST_F(Fault, ACallWhoseCandidatesAllLeadNowhereEndsLongBeforeTheConnectionLimit) {
  // Each side reads the other's description with every candidate's port
  // moved to one nobody listens on: no pair of candidates can connect.
  sandbox_->service().misbehave(
      {{"route", "/v2/poll"}, {"times", 0}, {"unreachable_candidates", true}});
  ASSERT_NO_FATAL_FAILURE(ring_bob());
  bob_->send(R"({"action":"answer"})");
  const auto answered = Clock::now();
  auto ended = [](const json& e) { return e["active"] == false && e["incoming"] == false; };
  // The checks give up within seconds; 30 s is far beyond that on a slow
  // machine and far short of the 65 s after which the call would have
  // ended anyway, with "Call connection timed out".
  auto bob_ended = bob_->state_where(ended, 30s);
  auto ann_ended = ann_->state_where(ended, 30s);
  ASSERT_TRUE(bob_ended) << "Bob's call was still running 30 s after his answer";
  ASSERT_TRUE(ann_ended) << "Ann's call was still running 30 s after Bob's answer";
  std::cout << "the unconnectable call ended "
            << std::chrono::duration<double>(Clock::now() - answered).count()
            << " s after the answer\n";

  // The side whose connection fails first says so; the other may hear of it
  // from the service before its own checks give up.
  int failed = 0;
  for (auto [device, end] : {std::pair{&*ann_, *ann_ended}, std::pair{&*bob_, *bob_ended}}) {
    SCOPED_TRACE(device->name());
    const std::string status = end["status"];
    for (const auto& state : device->events_seen("state"))
      EXPECT_NE(state.value("status", ""), "Connected") << state;
    if (status == "ended: hangup") continue;
    EXPECT_EQ(status, "Failed: Peer disconnected");
    auto records = records_of(*device);
    const json& exit = records[only_call_id(records) + "-exit.json"];
    EXPECT_EQ(exit["exit_kind"], "local_error");
    EXPECT_EQ(exit["error"], "Peer disconnected");
    EXPECT_EQ(exit["connection_state"], "Failed");
    ++failed;
  }
  EXPECT_GE(failed, 1);
  for (CallDevice* d : {&*ann_, &*bob_}) {
    EXPECT_TRUE(requested(*d, "/v2/hangup")) << d->name();
    EXPECT_TRUE(no_call_audio_left(*d)) << d->name();
  }
}

}  // namespace
}  // namespace call_test
