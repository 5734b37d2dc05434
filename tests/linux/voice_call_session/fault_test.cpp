// Calls meeting faults from outside: the capture tool or the whole PipeWire
// session killed on one side, the signaling service out of reach for a while,
// a peer whose certificate is not the one described. Each call ends with its
// sentence (or rides the fault out), tells the service, and leaves no audio
// tool behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>
#include <tuple>

#include "call_checks.hpp"
#include "support/spectrum.hpp"

namespace call_test {
namespace {

constexpr const char* capture_stopped =
    "Failed: Microphone capture stopped. Check Ubuntu sound settings and headset connection.";

class Fault : public TwoDevices {
 protected:
  // Ann's call ended by a local fault: the sentence, the record, the
  // hang-up at the service that Bob sees, and no tool left.
  void expect_ann_failed_with(const std::string& status) {
    const json& exit = exit_record();
    EXPECT_EQ(exit["exit_kind"], "local_error");
    EXPECT_EQ("Failed: " + exit["error"].get<std::string>(), status);
    ASSERT_TRUE(requested(*ann_, "/v2/hangup"));
    ASSERT_NO_FATAL_FAILURE(expect_bob_saw_hangup());
    EXPECT_TRUE(no_audio_tools(*ann_));
    EXPECT_TRUE(no_audio_tools(*bob_));
  }
  const json& exit_record() {
    records_ = records_of(*ann_);
    return records_[only_call_id(records_) + "-exit.json"];
  }
  std::map<std::string, json> records_;
};

TEST_F(Fault, TheCaptureToolKilledEndsTheCallWithTheMicrophoneSentence) {
  ASSERT_NO_FATAL_FAILURE(connect());
  int killed = 0;
  for (const auto& child : ann_->children())
    if (child.name == "arecord" && ::kill(child.pid, SIGKILL) == 0) ++killed;
  ASSERT_EQ(killed, 1) << "Ann's call had no capture tool to kill";
  auto failed = ann_->state_where(status_starts_with("Failed: "), 15s);
  ASSERT_TRUE(failed) << "the call outlived its microphone";
  EXPECT_EQ((*failed)["status"], capture_stopped);
  EXPECT_EQ((*failed)["active"], false);
  expect_ann_failed_with(capture_stopped);
}

// Then arecord neither writes nor exits; the stalled microphone ends the call.
TEST_F(Fault, TheDesktopsPipeWireKilledEndsTheCallWithTheMicrophoneSentence) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_GE(ann_->kill_pipewire(), 1) << "Ann's PipeWire session was not found";
  auto failed = ann_->state_where(status_starts_with("Failed: "), 20s);
  ASSERT_TRUE(failed) << "the call outlived the sound server";
  EXPECT_EQ((*failed)["status"], capture_stopped);
  EXPECT_EQ((*failed)["active"], false);
  expect_ann_failed_with(capture_stopped);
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
  EXPECT_TRUE(no_audio_tools(*bob_));
  // Ann is told the call is over.
  EXPECT_TRUE(ann_->state_where([](const json& e) { return e["active"] == false; }, 30s));
}

}  // namespace
}  // namespace call_test
