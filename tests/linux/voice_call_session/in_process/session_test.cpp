// Call sessions in this process, the service scripted: what each ending
// shows, returns, records and tells the service.
#include "voice_call/session/session.hpp"

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "voice_call/call_messages.hpp"
#include "voice_call/session/call_step.hpp"

namespace session_test {
namespace {

namespace vc = voice_call;
using Reply = ScriptedService::Reply;

constexpr const char* bob = "install-bob";
constexpr const char* me = "install-me";

// A record in braces, as in listed({record}), becomes a JSON array of one, since the library reads
// braces as a list; json::array() stands for a service that lists no calls.
json listed(json calls) { return json{{"calls", std::move(calls)}}; }
json call_record(const std::string& id, const char* state) {
  return json{{"id", id}, {"state", state}, {"caller", me}, {"recipient", bob}};
}

// What a case expects of the session's end.
struct Ending {
  // Compared as a prefix, so "Microphone start: " matches whatever the engine says after it.
  std::string error;   // the result's failure, or empty
  bool quit = false;   // without failure: a quit request ended it
  std::string status;  // on show afterwards
  std::vector<std::string> routes;  // the requests besides polls, in order
  // The records of the call: none, or the exit record with these members.
  std::string exit_kind;
  // Null means that the exit record must hold null. A string is not compared itself when the
  // session failed: the record must then hold the result's own message, so "error" in the cases is
  // only a marker.
  json exit_error = nullptr;
  bool result_record = false;
};

// The requests besides polls, whose number depends on timing.
std::vector<std::string> without_polls(const std::vector<std::string>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes)
    if (r != vc::route_poll) out.push_back(r);
  return out;
}

// Puts the cases of this file through one check. The session runs on the runtime while the test's
// thread plays the user; once it has ended, its result, the View, the requests and the records are
// compared with an Ending, in that order.
class Session : public InProcess {
 protected:
  // Runs one session in `scene` to its end, `act` playing the user meanwhile,
  // and checks what it left.
  void expect_ending(CallScene& scene, const std::string& call_id, std::optional<json> incoming,
                     const std::string& peer, const std::function<void(CallScene&)>& act,
                     const Ending& expected) {
    vc::SessionContext context{scene.service, scene.commands, scene.view, runtime_, configuration()};
    // Several cases of a test share one data directory, so only a change in the count tells
    // whether this call left a record.
    const std::size_t records_before = record_count();
    auto ended = start(vc::session(context, std::move(incoming), peer));
    // A failed ASSERT inside `act` returns from `act` alone; the session is still waited for and
    // checked below.
    if (act) act(scene);
    ASSERT_EQ(ended.wait_for(60s), std::future_status::ready) << "the session did not end";
    auto result = ended.get();
    if (expected.error.empty()) {
      ASSERT_TRUE(result) << result.message();
      EXPECT_EQ(*result, expected.quit);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.message().substr(0, expected.error.size()), expected.error) << result.message();
    }
    // A failure is left for the worker to show; any other end is shown here.
    const auto shown = scene.view.snapshot();
    EXPECT_EQ(shown.status, expected.status);
    if (expected.error.empty()) {
      EXPECT_FALSE(shown.active);
    }
    EXPECT_EQ(shown.caller, peer);
    EXPECT_EQ(without_polls(scene.service.routes()), expected.routes);

    auto records = this->records(call_id);
    if (expected.exit_kind.empty()) {
      EXPECT_EQ(record_count(), records_before) << "a call without an identifier leaves no record";
      return;
    }
    ASSERT_TRUE(records.count(call_id + "-exit.json"));
    const json& exit = records[call_id + "-exit.json"];
    EXPECT_EQ(exit["exit_kind"], expected.exit_kind);
    if (expected.exit_error.is_string() && !result) EXPECT_EQ(exit["error"], result.message());
    else EXPECT_EQ(exit["error"], expected.exit_error);
    EXPECT_EQ(records.count(call_id + "-result.json"), expected.result_record ? 1u : 0u);
    const auto& requests = scene.service.requests();
    ASSERT_FALSE(requests.empty());
    // The list compared above has no polls in it, so this is what shows that no poll followed the
    // hangup.
    EXPECT_EQ(requests.back().first, vc::route_hangup);
    EXPECT_EQ(requests.back().second, (json{{"call_id", call_id}}));
  }
};

TEST_F(Session, EachWayACallerEndsShowsRecordsAndTellsTheService) {
  struct Case {
    const char* name;
    std::string id;
    std::function<void(ScriptedService&, const std::string& id)> script;
    std::function<void(CallScene&)> act;
    Ending ending;
  };
  auto ringing_for_ever = [](ScriptedService& s, const std::string& id) {
    s.on(vc::route_call, {Reply{json{{"call_id", id}}}});
    s.on(vc::route_poll, {Reply{listed({call_record(id, "ringing")})}});
  };
  // The returned function keeps its own copy of the command, as it runs after this one has
  // returned. Its wait for the ringing status sets these cases apart from the last one, where the
  // user acts while the call request is still unanswered.
  auto when_ringing = [](vc::Command command) {
    return [command](CallScene& scene) {
      ASSERT_TRUE(scene.status_becomes(vc::ringing_text));
      scene.send(command);
    };
  };
  // The first two cases fail before the call has an identifier, so the View stays at
  // preparing_text and route_call is the one request expected. The cases with an identifier also
  // expect a hangup and an exit record.
  const Case cases[] = {
      {"\"/v2/call\" refused", "",
       [](ScriptedService& s, const std::string&) {
         s.on(vc::route_call, {Reply{platform::error("network_timeout")}});
       },
       nullptr, {"network_timeout", false, vc::preparing_text, {vc::route_call}}},
      {"\"/v2/call\" without an identifier", "",
       [](ScriptedService& s, const std::string&) { s.on(vc::route_call, {Reply{json::object()}}); },
       nullptr, {"Call identifier missing", false, vc::preparing_text, {vc::route_call}}},
      {"the service no longer lists the call", "c-gone",
       [](ScriptedService& s, const std::string& id) {
         s.on(vc::route_call, {Reply{json{{"call_id", id}}}});
         s.on(vc::route_poll, {Reply{listed(json::array())}});
       },
       nullptr,
       {"Call no longer available", false, vc::ringing_text,
        {vc::route_call, vc::route_hangup}, vc::exit_local_error, "error"}},
      {"declined", "c-declined",
       [](ScriptedService& s, const std::string& id) {
         // The first poll says ringing and the second declined, so the session has to notice a
         // change between polls. This is the one case here that expects a result record.
         json declined = call_record(id, "declined");
         declined["reason"] = "declined";
         s.on(vc::route_call, {Reply{json{{"call_id", id}}}});
         s.on(vc::route_poll, {Reply{listed({call_record(id, "ringing")})}, Reply{listed({declined})}});
       },
       nullptr,
       {"", false, vc::declined_text, {vc::route_call, vc::route_hangup},
        vc::exit_server_terminal, nullptr, true}},
      {"hung up while ringing", "c-hangup", ringing_for_ever, when_ringing(vc::Hangup{}),
       {"", false, vc::ended_text, {vc::route_call, vc::route_hangup},
        vc::exit_hangup_command}},
      {"quit while ringing", "c-quit", ringing_for_ever, when_ringing(vc::Quit{}),
       {"", true, vc::ended_text, {vc::route_call, vc::route_hangup},
        vc::exit_quit_command}},
      {"the command channel closed while ringing", "c-closed", ringing_for_ever,
       [](CallScene& scene) {
         ASSERT_TRUE(scene.status_becomes(vc::ringing_text));
         // Closing the sender queues no command, yet the expected end is that of Quit: a true
         // result and exit_quit_command.
         scene.commands_in.close();
       },
       {"", true, vc::ended_text, {vc::route_call, vc::route_hangup},
        vc::exit_quit_command}},
      {"hung up before the service named the call", "",
       [](ScriptedService& s, const std::string&) {
         // The reply is held for 30 seconds while the hangup comes as soon as the request is in,
         // so the session ends without learning "c-late": no hangup request and no record are
         // expected.
         s.on(vc::route_call, {Reply{json{{"call_id", "c-late"}}, 30s}});
       },
       [](CallScene& scene) {
         // The service stores a request before it holds the reply back, so this returns while the
         // session is still waiting.
         ASSERT_TRUE(scene.service.wait_for(vc::route_call));
         scene.send(vc::Hangup{});
       },
       {"", false, vc::ended_text, {vc::route_call}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scene gives each case an empty history and script; the records directory is shared,
    // so the identifiers differ.
    CallScene scene;
    c.script(scene.service, c.id);
    expect_ending(scene, c.id, std::nullopt, bob, c.act, c.ending);
  }
}

TEST_F(Session, MuteDuringACallIsKeptForTheNextOne) {
  CallScene scene;
  scene.service.on(vc::route_call, {Reply{json{{"call_id", "c-mute"}}}});
  scene.service.on(vc::route_poll, {Reply{listed({call_record("c-mute", "ringing")})}});
  expect_ending(scene, "c-mute", std::nullopt, bob,
                [](CallScene& scene) {
                  ASSERT_TRUE(scene.status_becomes(vc::ringing_text));
                  scene.send(vc::Mute{true});
                  ASSERT_TRUE(scene.view_becomes([](const auto& f) { return f.muted; }));
                  // Commands that would start something else are consumed.
                  for (vc::Command c : {vc::Command(vc::Answer{}), vc::Command(vc::Decline{}),
                                        vc::Command(vc::TestMic{}), vc::Command(vc::Call{bob})})
                    scene.send(c);
                  // Sent last, behind the four commands above, so that the call is still on when
                  // the session meets them.
                  scene.send(vc::Hangup{});
                },
                {"", false, vc::ended_text, {vc::route_call, vc::route_hangup},
                 vc::exit_hangup_command});
  EXPECT_TRUE(scene.view.snapshot().muted);
  EXPECT_TRUE(std::holds_alternative<platform::Empty>(scene.commands.try_receive()))
      << "a command was left for after the call";
}

// The callee's answer reaches the caller, which applies it and starts its
// engine while the connection comes up; this machine has no sound server, so
// the engine's own failure ends the call.
TEST_F(Session, ACallerWhoseEngineCannotStartFailsWithItsSentenceOnceAnswered) {
  // Declared before the scene, so it outlives the answerer that refers to it.
  FarPeer far(runtime_, configuration());
  CallScene scene;
  // Written by the answer to the call request and read by the polls after it. Each lambda holds a
  // share, so the text lives as long as either is scripted.
  auto answer_text = std::make_shared<std::string>();
  scene.service.on(vc::route_call,
                   [&far, answer_text](const json& body) -> asio::awaitable<Reply> {
                     auto answered = co_await far.answer(body.at("offer"));
                     if (!answered) co_return Reply{platform::error(answered.message())};
                     *answer_text = *answered;
                     co_return Reply{json{{"call_id", "c-engine"}}};
                   });
  scene.service.on(vc::route_poll, [answer_text](const json&) -> asio::awaitable<Reply> {
    // Polls get this same record from the first one on: connecting, with the far side's answer in
    // it.
    json record = call_record("c-engine", "connecting");
    record["answer"] = *answer_text;
    co_return Reply{listed({record})};
  });
  expect_ending(scene, "c-engine", std::nullopt, bob, nullptr,
                {"Microphone start: ", false, vc::connecting_text,
                 {vc::route_call, vc::route_hangup}, vc::exit_local_error,
                 "error"});
}

TEST_F(Session, EachWayACalleeEndsShowsRecordsAndTellsTheService) {
  FarPeer far(runtime_, configuration());
  // One offer serves all the cases. Its maker is never given an answer, so no connection comes up
  // here.
  const std::string offer = far.offer();
  // Takes JSON for both members, so that a case can put a number where text belongs: 5 for the
  // offer, 42 for the identifier.
  auto incoming = [&](json id, json offer_member) {
    return json{{"id", std::move(id)},      {"state", "ringing"}, {"caller", "install-ann"},
                {"recipient", me},          {"offer", std::move(offer_member)}};
  };
  struct Case {
    const char* name;
    std::string id;  // of the records; empty when it has none
    json record;
    Ending ending;
  };
  // The first two offers fail before anything is answered, so the hangup is the one request
  // expected. The third call is answered, but its identifier is the number 42, and neither a
  // hangup nor a record is expected for it.
  const Case cases[] = {
      {"an offer that is not text", "c-no-offer", incoming("c-no-offer", 5),
       {"Missing offer", false, vc::preparing_text, {vc::route_hangup}, vc::exit_local_error,
        "error"}},
      {"an offer that is no description", "c-bad-offer", incoming("c-bad-offer", R"({"type":"offer"})"),
       {"Session description has no \"sdp\"", false, vc::preparing_text, {vc::route_hangup},
        vc::exit_local_error, "error"}},
      {"an identifier that is not text: answered, then ended", "", incoming(42, offer),
       {vc::unidentified_call_text, false, vc::preparing_text, {vc::route_answer}}},
      {"answered, and the engine cannot start", "c-engine", incoming("c-engine", offer),
       {"Microphone start: ", false, vc::preparing_text,
        {vc::route_answer, vc::route_hangup}, vc::exit_local_error, "error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallScene scene;
    scene.service.on(vc::route_answer, {Reply{json{{"state", "connecting"}}}});
    scene.service.on(vc::route_poll, {Reply{listed({json{{"id", c.id}, {"state", "connecting"}}})}});
    expect_ending(scene, c.id, c.record, "install-ann", nullptr, c.ending);
    // The cases that fail on their offer sent no answer, which the list of routes has already
    // shown, so this loop checks nothing for them.
    for (const auto& [route, body] : scene.service.requests()) {
      if (route != vc::route_answer) continue;
      EXPECT_EQ(body["call_id"], c.record["id"]) << "the id goes back as it came";
      auto answer = vc::parse_description(body["answer"]);
      ASSERT_TRUE(answer) << answer.message();
      EXPECT_EQ(answer->type, "answer");
      EXPECT_NE(answer->sdp.find("a=candidate:"), std::string::npos) << "sent before gathering ended";
    }
  }
}

}  // namespace
}  // namespace session_test
