// Real calls between two real back ends: Ann (a 440 Hz tone in her
// microphone) and Bob (880 Hz), each with a home, keyring and PipeWire
// session of their own, paired through the reference signaling service, in
// the private network namespace. What each speaker plays is recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <thread>

#include "call_checks.hpp"

namespace call_test {
namespace {

namespace fs = std::filesystem;

class Call : public TwoDevices {};

TEST_F(Call, AnAnsweredCallCarriesEachVoiceToTheOtherSpeakerUntilHungUp) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::size_t ann_from = ann_->speaker().size() + second;
  const std::size_t bob_from = bob_->speaker().size() + second;
  expect_hears(*bob_, *ann_, bob_from, 4);
  expect_hears(*ann_, *bob_, ann_from, 4);
  // The voices went through each back end's own streams, not through tools.
  for (CallDevice* d : {&*ann_, &*bob_}) {
    EXPECT_TRUE(runs_no_audio_tool(*d));
    EXPECT_TRUE(call_streams_listed(*d, true));
  }

  ann_->send(R"({"action":"hangup"})");
  auto ended = ann_->state_where(status_is("Ended"), 15s);
  ASSERT_TRUE(ended) << "Ann's call did not end";
  EXPECT_EQ((*ended)["active"], false);
  EXPECT_EQ((*ended)["caller"], bob_->id());
  ASSERT_TRUE(requested(*ann_, "/v2/hangup"));
  ASSERT_NO_FATAL_FAILURE(expect_bob_saw_hangup());
  EXPECT_TRUE(no_call_audio_left(*ann_));
  EXPECT_TRUE(no_call_audio_left(*bob_));

  auto ann_records = records_of(*ann_);
  const std::string id = only_call_id(ann_records);
  ASSERT_EQ(ann_records.size(), 2u) << "Ann: the exit and counters records only";
  const json& ann_exit = ann_records[id + "-exit.json"];
  EXPECT_EQ(ann_exit["exit_kind"], "hangup_command");
  EXPECT_EQ(ann_exit["error"], nullptr);
  EXPECT_EQ(ann_exit["connection_state"], "Connected");
  EXPECT_EQ(ann_exit["audio_recording_saved"], false);
  const json& ann_counts = ann_records[id + ".json"]["counters"];
  EXPECT_GT(ann_counts["sent"], 150);
  EXPECT_GT(ann_counts["received"], 150);
  EXPECT_EQ(ann_counts["decoded_samples"], ann_counts["received"].get<int>() * 960);
  EXPECT_GT(ann_counts["nonzero_samples"], ann_counts["decoded_samples"].get<int>() / 2);

  auto bob_records = records_of(*bob_);
  ASSERT_EQ(bob_records.size(), 3u);
  EXPECT_EQ(only_call_id(bob_records), id) << "both sides name the call as the service does";
  expect_ended_by_service(bob_records, id, "ended", "hangup");
  EXPECT_GT(bob_records[id + ".json"]["counters"]["received"], 150);
}

TEST_F(Call, MuteSilencesTheMicrophoneWhileTheOtherVoiceStillArrives) {
  // A call started while muted starts silent.
  ann_->send(R"({"action":"mute","muted":true})");
  ASSERT_TRUE(ann_->state_where([](const json& e) { return e["muted"] == true; }));
  ASSERT_NO_FATAL_FAILURE(connect());
  const std::size_t bob_connected = bob_->speaker().size();
  const std::size_t ann_connected = ann_->speaker().size();
  expect_silence(*bob_, bob_connected, 3);
  expect_hears(*ann_, *bob_, ann_connected + second, 2);

  ann_->send(R"({"action":"mute","muted":false})");
  ASSERT_TRUE(ann_->state_where([](const json& e) { return e["muted"] == false; }));
  const std::size_t unmuted = bob_->speaker().size();
  expect_hears(*bob_, *ann_, unmuted + second, 2);

  ann_->send(R"({"action":"mute","muted":true})");
  ASSERT_TRUE(ann_->state_where([](const json& e) { return e["muted"] == true; }));
  const std::size_t muted = bob_->speaker().size();
  const std::size_t ann_muted = ann_->speaker().size();
  // Nothing captured after the mute is sent; what was already on its way to
  // Bob's speaker (his playback queue and ring, the recorder's buffer) plays
  // out within two seconds even on a busy machine.
  expect_silence(*bob_, muted + 2 * second, 3);
  expect_hears(*ann_, *bob_, ann_muted, 4);
  EXPECT_EQ(ann_->last_state().value_or(json::object())["status"], "Connected");

  // The callee hangs up this time.
  bob_->send(R"({"action":"hangup"})");
  ASSERT_TRUE(bob_->state_where(status_is("Ended"), 15s));
  ASSERT_TRUE(requested(*bob_, "/v2/hangup"));
  auto ended = ann_->state_where(status_is("ended: hangup"), 30s);
  ASSERT_TRUE(ended) << "Ann's call did not end";
  // Mute outlives the call.
  EXPECT_EQ((*ended)["muted"], true);
}

TEST_F(Call, HangingUpWhileRingingEndsTheCallOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(ring_bob());
  ann_->send(R"({"action":"hangup"})");
  auto ended = ann_->state_where(status_is("Ended"), 15s);
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["active"], false);
  ASSERT_TRUE(requested(*ann_, "/v2/hangup"));
  auto gone = bob_->state_where([](const json& e) { return e["incoming"] == false; }, 15s);
  ASSERT_TRUE(gone) << "Bob's device kept ringing";
  EXPECT_EQ((*gone)["status"], "Call ended or unanswered");

  auto records = records_of(*ann_);
  const std::string id = only_call_id(records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[id + "-exit.json"]["exit_kind"], "hangup_command");
  EXPECT_NE(records[id + "-exit.json"]["connection_state"], "Connected");
  EXPECT_EQ(records[id + ".json"]["counters"]["sent"], 0);
  EXPECT_TRUE(records_of(*bob_).empty()) << "Bob never answered";
}

TEST_F(Call, HangingUpBeforeTheServiceNamedTheCallLeavesNoRecordAndSendsNoHangup) {
  // The service holds its answer to the offer back for far longer than the
  // offer takes to be made (gathering against the sandbox's STUN server is
  // quick), so the hang-up below comes while "/v2/call" is unanswered.
  sandbox_->service().misbehave({{"route", "/v2/call"}, {"delay_ms", 20000}});
  call_bob();
  ASSERT_TRUE(ann_->state_where(status_is(preparing_status)));
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(ann_->last_state().value_or(json::object())["status"],
            preparing_status);
  ann_->send(R"({"action":"hangup"})");
  auto ended = ann_->state_where(status_is("Ended"), 15s);
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["active"], false);

  // Nothing about the call is sent or kept. (Once the held-back answer has
  // gone out the service lists the call, and the idle worker then hangs up
  // what it sees as a stale call of its own: that is not looked at here.)
  std::this_thread::sleep_for(6s);
  ann_->send(R"({"action":"no-such-action"})");
  ASSERT_TRUE(ann_->event_where([](const json& e) { return e.value("event", "") == "error"; }));
  for (const auto& e : ann_->events_seen("diagnostic")) {
    EXPECT_NE(e["route"], "/v2/hangup") << e;
    EXPECT_NE(e["route"], "/v2/call") << "an abandoned request reports nothing: " << e;
  }
  EXPECT_TRUE(records_of(*ann_).empty());
  EXPECT_TRUE(no_call_audio_left(*ann_));
}

TEST_F(Call, ADeclinedCallShowsTheUnavailableSentenceAndKeepsIt) {
  ASSERT_NO_FATAL_FAILURE(ring_bob());
  bob_->send(R"({"action":"decline"})");
  ASSERT_TRUE(bob_->state_where(status_is("Declined"), 15s));
  auto told = ann_->state_where(status_is(unavailable), 15s);
  ASSERT_TRUE(told);
  EXPECT_EQ((*told)["active"], false);
  ASSERT_TRUE(requested(*ann_, "/v2/hangup")) << "the session still hangs up";
  // Several polls later the sentence is still there.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ann_->diagnostic("/v2/poll"));
  EXPECT_EQ(ann_->last_state().value_or(json::object())["status"], unavailable);

  auto records = records_of(*ann_);
  const std::string id = only_call_id(records);
  ASSERT_EQ(records.size(), 3u);
  expect_ended_by_service(records, id, "declined", "declined");
  EXPECT_EQ(records[id + ".json"]["counters"]["received"], 0);
}

TEST_F(Call, QuittingOrClosingInputDuringACallEndsItOnBothSides) {
  {
    SCOPED_TRACE("Ann quits");
    ASSERT_NO_FATAL_FAILURE(connect());
    ann_->send(R"({"action":"quit"})");
    auto status = ann_->backend().wait_exit(30s);
    ASSERT_TRUE(status) << "Ann did not exit";
    EXPECT_TRUE(status->success());
    ASSERT_NO_FATAL_FAILURE(expect_bob_saw_hangup());
    while (ann_->backend().next_line(5s)) {
    }  // what Ann wrote before she left
    EXPECT_EQ(requests_seen(*ann_, "/v2/hangup"), 1u) << "Ann left without telling the service";
    auto records = records_of(*ann_);
    EXPECT_EQ(records[only_call_id(records) + "-exit.json"]["exit_kind"], "quit_command");
  }
  {
    SCOPED_TRACE("Bob's input ends");
    for (const auto& [name, record] : records_of(*ann_)) fs::remove(ann_->diagnostics_dir() / name);
    ann_->restart_backend();
    ASSERT_TRUE(ann_->ready_and_online());
    ASSERT_NO_FATAL_FAILURE(connect());
    bob_->backend().close_input();
    auto status = bob_->backend().wait_exit(30s);
    ASSERT_TRUE(status) << "Bob did not exit";
    EXPECT_TRUE(status->success());
    auto ended = ann_->state_where(status_is("ended: hangup"), 30s);
    ASSERT_TRUE(ended) << "Ann's call did not end";
    ASSERT_TRUE(requested(*ann_, "/v2/hangup"));
    auto records = records_of(*ann_);
    EXPECT_EQ(records[only_call_id(records) + "-exit.json"]["exit_kind"], "server_terminal");
  }
}

TEST_F(Call, TheOtherDeviceKilledEndsTheCallForTheSurvivor) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(bob_->kill_backend());
  // The connection notices a silent peer by consent freshness (10 s after
  // its last answered check); the receive task's eight seconds without audio
  // may come first.
  auto failed = ann_->state_where(status_starts_with("Failed: "), 90s);
  ASSERT_TRUE(failed) << "Ann's call outlived Bob";
  const std::string status = (*failed)["status"];
  std::cout << "the survivor ended with \"" << status << "\"\n";
  EXPECT_TRUE(status == "Failed: Peer disconnected" ||
              status == "Failed: Speaker receive failed: No remote audio received for eight seconds")
      << status;
  EXPECT_EQ((*failed)["active"], false);
  ASSERT_TRUE(requested(*ann_, "/v2/hangup"));
  auto records = records_of(*ann_);
  const json& exit = records[only_call_id(records) + "-exit.json"];
  EXPECT_EQ(exit["exit_kind"], "local_error");
  EXPECT_EQ("Failed: " + exit["error"].get<std::string>(), status);
  EXPECT_TRUE(no_call_audio_left(*ann_));
}

TEST_F(Call, ACallNobodyAnswersTimesOutAfterSixtyFiveSeconds) {
  ASSERT_NO_FATAL_FAILURE(ring_bob());
  const auto rang = Clock::now();
  auto failed = ann_->state_where(status_starts_with("Failed: "), 120s);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["status"], "Failed: Call connection timed out");
  EXPECT_GE(Clock::now() - rang, 64s) << "it gave up before the caller's 65 s of ringing";
  ASSERT_TRUE(requested(*ann_, "/v2/hangup"));
  auto gone = bob_->state_where([](const json& e) { return e["incoming"] == false; }, 15s);
  ASSERT_TRUE(gone) << "Bob's device kept ringing";
  auto records = records_of(*ann_);
  const json& exit = records[only_call_id(records) + "-exit.json"];
  EXPECT_EQ(exit["exit_kind"], "local_error");
  EXPECT_EQ(exit["error"], "Call connection timed out");
}

TEST_F(Call, PollsFailingForTwelveSecondsEndTheCall) {
  ASSERT_NO_FATAL_FAILURE(connect());
  sandbox_->service().misbehave({{"route", "/v2/poll"},
                                 {"device", ann_->id()},
                                 {"status", 503},
                                 {"times", 0},
                                 {"body", "down"}});
  const auto cut = Clock::now();
  auto ended = ann_->state_where([](const json& e) { return e["active"] == false; }, 60s);
  ASSERT_TRUE(ended) << "Ann's call outlived the outage";
  EXPECT_GE(Clock::now() - cut, 11s) << "failed polls are tolerated for 12 s";
  // The worker shows the failure, and its own next poll, refused as well,
  // may replace it before a state event goes out.
  const std::string status = (*ended)["status"];
  EXPECT_TRUE(status == "Failed: Signaling disconnected: server_unavailable" ||
              status.rfind("Signaling unavailable: server_unavailable", 0) == 0)
      << status;
  // Only the polls fail: the hang-up reaches the service and Bob.
  ASSERT_TRUE(requested(*ann_, "/v2/hangup"));
  ASSERT_NO_FATAL_FAILURE(expect_bob_saw_hangup());
  auto records = records_of(*ann_);
  const json& exit = records[only_call_id(records) + "-exit.json"];
  EXPECT_EQ(exit["exit_kind"], "local_error");
  EXPECT_EQ(exit["error"], "Signaling disconnected: server_unavailable");
  EXPECT_EQ(exit["connection_state"], "Connected");
}

TEST_F(Call, CommandsThatWouldStartSomethingElseAreDroppedDuringACall) {
  ASSERT_NO_FATAL_FAILURE(connect());
  for (const char* line : {R"({"action":"answer"})", R"({"action":"decline"})",
                           R"({"action":"test_mic"})", R"({"action":"test_speaker"})"})
    ann_->send(line);
  ann_->send(json{{"action", "call"}, {"peer", bob_->id()}});
  std::this_thread::sleep_for(2s);
  ann_->send(R"({"action":"hangup"})");
  ASSERT_TRUE(ann_->state_where(status_is("Ended"), 15s));
  // Nor after the call: the dropped commands are gone, not waiting.
  ann_->send(R"({"action":"no-such-action"})");
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(ann_->event_where([](const json& e) { return e.value("event", "") == "error"; }));

  bool connected_seen = false;
  for (const auto& e : ann_->events_seen("state")) {
    const std::string status = e["status"];
    if (status == "Connected") connected_seen = true;
    if (!connected_seen) continue;
    EXPECT_TRUE(status == "Connected" || status == "Ended") << status;
  }
  EXPECT_EQ(ann_->last_state().value_or(json::object())["status"], "Ended");
  EXPECT_EQ(sandbox_->service().control({{"op", "state"}})["calls"].size(), 1u)
      << "Ann placed a second call";
}

TEST_F(Call, TenCallsInARowLeaveNoThreadsDescriptorsOrStreamsBehind) {
  Footprint ann_first, bob_first;
  for (int call = 1; call <= 10; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    ASSERT_NO_FATAL_FAILURE(connect());
    ann_->send(R"({"action":"hangup"})");
    ASSERT_TRUE(ann_->state_where(status_is("Ended"), 15s));
    ASSERT_NO_FATAL_FAILURE(expect_bob_saw_hangup(call));
    ASSERT_TRUE(no_call_audio_left(*ann_));
    ASSERT_TRUE(no_call_audio_left(*bob_));
    if (call == 1) {
      std::this_thread::sleep_for(2s);
      ann_first = footprint_of(*ann_);
      bob_first = footprint_of(*bob_);
      ASSERT_GT(ann_first.threads, 1u);
      ASSERT_GT(bob_first.fds, 3u);
    }
  }
  expect_settles_at(*ann_, ann_first);
  expect_settles_at(*bob_, bob_first);
  EXPECT_EQ(records_of(*ann_).size(), 20u) << "an exit and a counters record per call";
}

TEST_F(Call, ACallDeclinedOrMissedLeavesNothingOfTheAnswerMadeWhileItRang) {
  // Bob's device makes its answer while a call rings: a connection of its
  // own, which must be gone once the call is declined or missed.
  enum class End { declined, missed };
  auto end_ringing = [&](End end) {
    if (end == End::declined) {
      bob_->send(R"({"action":"decline"})");
      ASSERT_TRUE(bob_->state_where(status_is("Declined"), 15s));
      ASSERT_TRUE(ann_->state_where(status_is(unavailable), 15s));
    } else {
      ann_->send(R"({"action":"hangup"})");
      ASSERT_TRUE(ann_->state_where(status_is("Ended"), 15s));
      ASSERT_TRUE(bob_->state_where(status_is("Call ended or unanswered"), 15s));
    }
  };
  const auto idle = connection_traces(*bob_);
  ASSERT_EQ(idle.stack_threads, 0u);
  const auto idle_udp = idle.udp_sockets;
  // Waits until the answer's connection is there, or gone.
  auto connection_shows = [&](bool there) {
    const auto deadline = Clock::now() + 15s;
    for (;;) {
      const auto traces = connection_traces(*bob_);
      const bool shows = traces.stack_threads > 0 || traces.udp_sockets > idle_udp;
      if (shows == there || Clock::now() > deadline) return shows == there;
      std::this_thread::sleep_for(50ms);
    }
  };

  for (int round = 1; round <= 3; ++round) {
    for (End end : {End::declined, End::missed}) {
      SCOPED_TRACE("round " + std::to_string(round) +
                   (end == End::declined ? ", declined" : ", missed"));
      ASSERT_NO_FATAL_FAILURE(ring_bob());
      EXPECT_TRUE(connection_shows(true)) << "no answer was made while it rang";
      ASSERT_NO_FATAL_FAILURE(end_ringing(end));
      const bool gone = connection_shows(false);
      const auto left = connection_traces(*bob_);
      EXPECT_TRUE(gone)
          << left.stack_threads << " of the stack's threads, " << left.udp_sockets << " UDP sockets ("
          << idle_udp << " when idle), " << left.other_sockets << " other sockets ("
          << idle.other_sockets << " when idle)";
    }
  }
  EXPECT_TRUE(records_of(*bob_).empty()) << "Bob never answered";
  for (const auto& e : bob_->events_seen("diagnostic")) {
    for (const char* route : {"/v2/answer", "/v2/connected", "/v2/hangup"})
      EXPECT_NE(e["route"], route) << "Bob told the service of a call he never answered";
  }
}

}  // namespace
}  // namespace call_test
