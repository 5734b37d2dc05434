// Call sessions of one real back end (Ann) whose far side is scripted: the
// reference service answers her call and poll requests with what a test
// gives it, to reach the answers a well-behaved peer never produces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "call_checks.hpp"
#include "platform/runtime.hpp"
#include "voice_call/media/call_handler.hpp"
#include "voice_call/media/peer_connection.hpp"
#include "voice_call/media/session_description.hpp"

namespace {

namespace fs = std::filesystem;
using namespace call_test;

constexpr const char* bea = "install-bea";  // a contact that exists only in the script

class ScriptedCall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root (run inside in-netns.sh --user)";
    sandbox_.emplace(QUORBIT_SIGNALING_REF);
    ann_.emplace(*sandbox_, "Ann", 440);
    ASSERT_TRUE(ann_->ready_and_online());
    answer_polls(json::array());
    ASSERT_TRUE(ann_->state_where([](const json& e) { return e["contacts"].contains(bea); }))
        << "the scripted contact never reached Ann's list";
  }

  json contacts() const { return json::array({json{{"peer", bea}, {"name", "Bea"}}}); }
  json poll_answer(const json& calls) const { return json{{"calls", calls}, {"contacts", contacts()}}; }

  // Every later poll of Ann's is answered with `calls` (and Bea as a contact).
  void answer_polls(const json& calls) {
    service().misbehave({{"route", "/v2/poll"},
                         {"device", ann_->id()},
                         {"status", 200},
                         {"times", 0},
                         {"body", poll_answer(calls).dump()}});
  }

  // Ann calls Bea. The service answers "/v2/call" with `call_answer` and the
  // session's first poll with `calls`; later polls list nothing. The script
  // is put in place while "/v2/call" is held back, so that no idle poll of
  // the worker takes it.
  void call_bea(const json& call_answer, const json& calls) {
    service().misbehave({{"route", "/v2/call"},
                         {"device", ann_->id()},
                         {"delay_ms", 1500},
                         {"status", 200},
                         {"body", call_answer.dump()}});
    ann_->send(json{{"action", "call"}, {"peer", bea}});
    const auto deadline = Clock::now() + 30s;
    while (service().stats()["last"]["path"] != "/v2/call") {
      ASSERT_LT(Clock::now(), deadline) << "the call never reached the service";
      std::this_thread::sleep_for(10ms);
    }
    // While a session runs it is Ann's only requester, and "/v2/call" is taken.
    service().control({{"op", "clear"}});
    service().misbehave({{"route", "/v2/poll"},
                         {"device", ann_->id()},
                         {"status", 200},
                         {"body", poll_answer(calls).dump()}});
    answer_polls(json::array());
  }

  test_support::SignalingService& service() { return sandbox_->service(); }

  std::optional<CallSandbox> sandbox_;
  std::optional<CallDevice> ann_;
};

TEST_F(ScriptedCall, WhatTheServiceAnswersEndsTheCallWithItsOwnSentence) {
  const std::string ann = ann_->id();
  const struct Case {
    const char* name;
    json call_answer;  // to "/v2/call"
    json calls;        // to the session's first poll
    std::string status;
    bool recorded;                 // the call had an identifier
    std::string exit_kind, error;  // of the exit record
    json result;                   // the result record, or null
  } cases[] = {
      {"no call identifier", json::object(), json::array(), "Failed: Call identifier missing",
       false, "", "", nullptr},
      {"an answer that is not text", {{"call_id", "c-object"}},
       {{{"id", "c-object"}, {"state", "ringing"}, {"caller", ann}, {"recipient", bea},
         {"answer", {{"type", "answer"}, {"sdp", "v=0"}}}}},
       "Failed: Answer missing", true, "local_error", "Answer missing", nullptr},
      {"a numeric id never matches", {{"call_id", "7"}},
       {{{"id", 7}, {"state", "connected"}, {"caller", ann}, {"recipient", bea}}},
       "Failed: Call no longer available", true, "local_error", "Call no longer available", nullptr},
      {"a final state spelt differently", {{"call_id", "c-busy"}},
       {{{"id", "c-busy"}, {"state", "Declined"}, {"reason", "busy"}}}, "Declined: busy", true,
       "server_terminal", "", {{"state", "Declined"}, {"reason", "busy"}}},
      {"no state at all", {{"call_id", "c-lost"}}, {{{"id", "c-lost"}, {"reason", "lost"}}},
       "failed: lost", true, "server_terminal", "", {{"state", "failed"}, {"reason", "lost"}}},
      {"a final state without a reason", {{"call_id", "c-over"}},
       {{{"id", "c-over"}, {"state", "ended"}}}, "ended: ", true, "server_terminal", "",
       {{"state", "ended"}, {"reason", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto files_before = records_of(*ann_).size();
    ann_->send(R"({"action":"mute","muted":false})");  // a marker in the event stream
    ASSERT_NO_FATAL_FAILURE(call_bea(c.call_answer, c.calls));
    auto ended = ann_->state_where(
        [&](const json& e) { return e["status"] == c.status; }, 60s);
    ASSERT_TRUE(ended) << "expected " << c.status << ", last state "
                       << ann_->last_state().value_or(json::object());
    EXPECT_EQ((*ended)["active"], false);
    EXPECT_EQ((*ended)["caller"], c.status.rfind("Failed: ", 0) == 0 ? json("") : json(bea));
    // Let any "/v2/hangup" arrive, then look at what the call left.
    ann_->send(R"({"action":"no-such-action"})");
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(ann_->event_where([](const json& e) { return e.value("event", "") == "error"; }));

    auto records = records_of(*ann_);
    if (!c.recorded) {
      EXPECT_EQ(records.size(), files_before);
      EXPECT_EQ(requests_seen(*ann_, "/v2/hangup"), 0u) << "no identifier, nothing to hang up";
      continue;
    }
    const std::string id = c.call_answer["call_id"];
    ASSERT_TRUE(records.count(id + "-exit.json")) << "no exit record";
    const json& exit = records[id + "-exit.json"];
    EXPECT_EQ(exit["exit_kind"], c.exit_kind);
    EXPECT_EQ(exit["error"], c.error.empty() ? json(nullptr) : json(c.error));
    EXPECT_TRUE(records.count(id + ".json")) << "no counters record";
    if (c.result.is_null()) {
      EXPECT_FALSE(records.count(id + "-result.json"));
    } else {
      expect_ended_by_service(records, id, c.result["state"], c.result["reason"]);
    }
  }
  // One "/v2/hangup" per call that had an identifier, sent by its session:
  // the scripted calls never reached an idle poll.
  EXPECT_TRUE(requested(*ann_, "/v2/hangup", 5));
  ann_->send(R"({"action":"no-such-action"})");
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(ann_->event_where([](const json& e) { return e.value("event", "") == "error"; }));
  EXPECT_EQ(requests_seen(*ann_, "/v2/hangup"), 5u);
}

// A real offer, as a caller's device would send it.
std::string real_offer(const std::string& stun_host) {
  platform::Runtime runtime(2);
  voice_call::CallHandler handler(runtime.executor());
  auto connection = voice_call::PeerConnection::create(voice_call::make_configuration(stun_host), handler);
  if (!connection) throw std::runtime_error(connection.message());
  auto added = (*connection)->add_track(voice_call::LocalTrack::make());
  if (!added) throw std::runtime_error(added.message());
  auto described = runtime.block_on([&]() -> asio::awaitable<platform::Result<voice_call::SessionDescription>> {
    auto offer = co_await (*connection)->create_offer();
    if (!offer) co_return offer;
    if (auto set = co_await (*connection)->set_local_description(*offer); !set) co_return set.error();
    if (co_await handler.wait_gathering(15s) != voice_call::GatheringOutcome::complete)
      co_return platform::error("gathering did not complete");
    co_return *(*connection)->local_description();
  }());
  if (!described) throw std::runtime_error(described.message());
  runtime.block_on((*connection)->close());
  return voice_call::to_json(*described).dump();
}

TEST_F(ScriptedCall, AnsweringACallTheServiceListedBadlyEndsCleanly) {
  const std::string ann = ann_->id();
  const struct Case {
    const char* name;
    json id, offer;
    std::string status;
    bool recorded;
  } cases[] = {
      {"an offer that is not text", "c-in", 5, "Failed: Missing offer", true},
      {"an identifier that is not text", 42, real_offer(sandbox_->stun_host()),
       "Failed: This call cannot be answered because the service gave it no identifier.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hangups_before = requests_seen(*ann_, "/v2/hangup");
    service().control({{"op", "clear"}});
    answer_polls(json::array({json{{"id", c.id}, {"state", "ringing"}, {"caller", bea},
                                   {"recipient", ann}, {"offer", c.offer}}}));
    ASSERT_TRUE(ann_->state_where([](const json& e) { return e["incoming"] == true; }, 30s));
    // Held back so that the session is still running when the script stops
    // listing the call below; a call still listed as ringing would ring
    // again at the next idle poll, replacing the failure at once. The answer
    // is made while the call rings, so a session that sends no hang-up would
    // otherwise be over as soon as it has posted it.
    service().misbehave({{"route", "/v2/hangup"}, {"device", ann}, {"delay_ms", 1500}});
    service().misbehave({{"route", "/v2/answer"}, {"device", ann}, {"delay_ms", 1500}});
    ann_->send(R"({"action":"answer"})");
    ASSERT_TRUE(ann_->state_where(status_is(preparing_status), 15s));
    service().control({{"op", "clear"}});
    answer_polls(json::array());
    auto failed = ann_->state_where(status_starts_with("Failed: "), 60s);
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["status"], c.status);
    ann_->send(R"({"action":"no-such-action"})");
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(ann_->event_where([](const json& e) { return e.value("event", "") == "error"; }));

    auto records = records_of(*ann_);
    if (c.recorded) {
      const std::string id = c.id;
      ASSERT_TRUE(records.count(id + "-exit.json"));
      EXPECT_EQ(records[id + "-exit.json"]["exit_kind"], "local_error");
      EXPECT_EQ(records[id + "-exit.json"]["error"], "Missing offer");
      EXPECT_EQ(requests_seen(*ann_, "/v2/hangup"), hangups_before + 1);
    } else {
      EXPECT_TRUE(records.empty() || !records.count("42-exit.json"));
      for (const auto& [name, record] : records) EXPECT_EQ(name.rfind("42", 0), std::string::npos) << name;
      EXPECT_EQ(requests_seen(*ann_, "/v2/hangup"), hangups_before);
      EXPECT_GE(requests_seen(*ann_, "/v2/answer"), 1u) << "the answer is still sent";
    }
  }
}

}  // namespace
