/*
 * Drives the call's state machine with scripted events and compares the actions it asks for.
 * vc::step takes the state, one event and the time, and returns actions as data; nothing here is
 * sent, played or waited for. Each script feeds in the results that those actions would bring,
 * such as replies, audio started or peer verified, and describe() turns the actions into text for
 * comparison. Small scripts build on one another, from ringing to connecting to in call, so most
 * cases list only what happens after a known point.
 */
#include "voice_call/session/call_step.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "voice_call/call_messages.hpp"

namespace {

namespace vc = voice_call;
namespace ev = voice_call::call_event;
using platform::json;
using vc::CallPhase;
using vc::PeerState;
using namespace std::chrono_literals;

// An hour past the clock's epoch, so that times slightly before the start, such as the t0 - 1s in
// the last test, are still ordinary positive times.
const vc::CallClock::time_point t0 = vc::CallClock::time_point{} + std::chrono::hours(1);

// These constants are used by the texts further down. Objects in one file are initialised in the
// order they are written, so they must stay above call_body_text and answer_body_text.
const vc::SessionDescription offer{"offer", "v=0 ann"};
const vc::SessionDescription answer{"answer", "v=0 bob"};
// A poll carries the other side's answer as JSON text inside a string, whereas the body sent to
// the answer route holds it as an object. This is the text form.
const std::string answer_text = platform::to_text(vc::to_json(answer));

// The actions as a person reads them.
std::string describe(const vc::CallAction& action) {
  using namespace vc::call_action;
  // The last branch takes whatever action is left and reads its state and reason, so a new kind of
  // action without those members stops the build here until it gets a branch of its own.
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        // Route and body both go into the text, so a right body sent to the wrong route still
        // fails.
        if constexpr (std::is_same_v<A, Send>)
          return "send " + a.route + " " + platform::to_text(a.body);
        else if constexpr (std::is_same_v<A, ReleaseCandidates>) return "release candidates";
        else if constexpr (std::is_same_v<A, ApplyAnswer>) return "apply " + a.answer.sdp;
        else if constexpr (std::is_same_v<A, StartAudio>) return "start audio";
        else if constexpr (std::is_same_v<A, VerifyPeer>) return "verify peer";
        else if constexpr (std::is_same_v<A, StartSending>) return "start sending";
        else if constexpr (std::is_same_v<A, StartReceiving>) return "start receiving";
        else if constexpr (std::is_same_v<A, Show>)
          return "show " + a.status + (a.active ? "" : " (over)");
        else if constexpr (std::is_same_v<A, OpenDiagnostic>) return "open diagnostic";
        else return "record " + a.state + "/" + a.reason;
      },
      action);
}

using Actions = std::vector<std::string>;

// One event at `ms` after the start, and what it must ask for.
struct At {
  // Counted from t0, not from the previous event; joined scripts must therefore keep their times
  // rising.
  int ms;
  vc::CallEvent event;
  // The complete list in order. An empty list means the event must ask for nothing, not that the
  // result is ignored.
  Actions actions;
};

// A successful reply, whereas refused() builds a failed one on the same event type; step() tells
// them apart by route and by result.
ev::Replied reply(const char* route, json response) { return {route, std::move(response)}; }
ev::Replied refused(const char* route, const char* code) { return {route, platform::error(code)}; }
// A poll reply whose list holds exactly this record. A record with another id therefore means that
// our call is no longer listed.
ev::Replied listed(json record) {
  return {vc::route_poll, json{{"calls", json::array({std::move(record)})}}};
}
// The extra members are laid over the defaults and may replace them, as {"id", "c2"} does to make
// a record of some other call.
json call(const char* state, json extra = json::object()) {
  json r{{"id", "c1"}, {"state", state}};
  r.update(extra);
  return r;
}
// The failed counterpart of the empty braces in events such as AnswerApplied{{}}, which stand for
// success.
platform::Status failure(const char* text) { return platform::error(text); }

// Built with the same body function as the code under test, so this checks that the right
// recipient and offer reach it; the JSON layout itself is not what is tested here.
const std::string call_body_text =
    "send /v2/call " + platform::to_text(vc::call_body("install-bob", vc::to_json(offer)));
const std::string answer_body_text =
    "send /v2/answer " + platform::to_text(vc::answer_body("c1", vc::to_json(answer)));
const std::string connected_text = R"(send /v2/connected {"call_id":"c1"})";
const std::string poll_text = "send /v2/poll {}";

// The caller's way to Ringing, and the callee's to Connecting.
std::vector<At> ringing() {
  // The first tick polls at once, at 0 ms, because the state is left with a last poll one second
  // in the past. The next poll is then due after 600 ms, which is why later scripts go on at 700.
  return {{0, ev::Prepared{offer}, {call_body_text}},
          {0, reply(vc::route_call, {{"call_id", "c1"}}), {"show Ringing", "open diagnostic"}},
          {0, ev::Tick{}, {poll_text}},
          {0, listed(call("ringing")), {}}};
}
std::vector<At> answered() {
  // The callee asks for all three actions as soon as its answer is prepared, without waiting for
  // the service. The caller starts audio only once the other side's answer has been applied.
  return {{0, ev::Prepared{answer}, {"release candidates", "start audio", answer_body_text}},
          {0, reply(vc::route_answer, {{"state", "connecting"}}), {"open diagnostic"}},
          {0, ev::Tick{}, {poll_text}},
          {0, listed(call("connecting")), {}}};
}
// Takes the first script by value and returns the extended copy, so the shared scripts can be
// reused in any number of cases.
std::vector<At> then(std::vector<At> first, const std::vector<At>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}
// The caller applies the answer at 700 ms.
std::vector<At> connecting() {
  // Connecting is shown and audio started only after the answer has been applied successfully;
  // receiving it asks for nothing but "apply".
  return then(ringing(), {{700, ev::Tick{}, {poll_text}},
                          {700, listed(call("connecting", {{"answer", answer_text}})), {"apply v=0 bob"}},
                          {700, ev::AnswerApplied{{}}, {"show Connecting", "start audio"}}});
}
std::vector<At> in_call() {
  // Sending needs both a verified peer and running audio. Here the peer is verified first and that
  // step asks for nothing; the audio at 800 ms completes the pair. The last good poll of this
  // script is still the one at 700 ms, which the twelve-second cases below count from.
  return then(connecting(), {{750, ev::PeerSeen{PeerState::Connected}, {"verify peer"}},
                             {750, ev::PeerVerified{{}}, {}},
                             {800, ev::AudioStarted{{}}, {"start sending", connected_text}},
                             {800, reply(vc::route_connected, {{"state", "connecting"}}), {}}});
}

struct Case {
  const char* name;
  bool caller;
  // Not used by the rows where caller is true; they pass null.
  json record_id;  // callee: the incoming record's "id"
  std::vector<At> script;
  CallPhase phase;
  std::string result;  // the failure's text; empty: no failure
  // The state carries this value from the start, so it is also right for calls that are still
  // running or that fail locally. Only a final state from the service changes it.
  const char* end_reason = vc::exit_local_error;
};

// Plays a script on a fresh state. The actions are checked after each event, but phase, result and
// end reason only at the end, so a row says nothing about the phases passed on the way.
void run(const Case& c) {
  SCOPED_TRACE(c.name);
  vc::CallState state = c.caller ? vc::CallState::outgoing("install-bob")
                                 : vc::CallState::incoming("install-ann", c.record_id);
  for (std::size_t i = 0; i < c.script.size(); ++i) {
    const At& at = c.script[i];
    SCOPED_TRACE("event " + std::to_string(i) + " at " + std::to_string(at.ms) + " ms");
    Actions asked;
    for (const auto& action : vc::step(state, at.event, t0 + std::chrono::milliseconds(at.ms)))
      asked.push_back(describe(action));
    // Compares whole lists, so a missing, extra or reordered action fails. The script goes on
    // after a mismatch, and later mismatches may only follow from the first.
    EXPECT_EQ(asked, at.actions);
  }
  EXPECT_EQ(state.phase, c.phase);
  if (c.result.empty()) {
    EXPECT_TRUE(state.result) << state.result.message();
  } else {
    // Stops here if the call did not fail, since there would be no failure text to compare.
    ASSERT_FALSE(state.result);
    EXPECT_EQ(state.result.message(), c.result);
  }
  EXPECT_EQ(state.end_reason, c.end_reason);
}

TEST(CallStep, TheWayIntoACallOnEitherSide) {
  // The first two cases complete the pair of verified peer and running audio in either order, and
  // both end in call. A poll needs strictly more than 600 ms, so the tick at 600 asks for nothing
  // and the one at 601 polls. In the last case the service already says connected and that is
  // shown, but the phase stays connecting and an arriving track starts nothing, because the peer
  // was never verified.
  const Case cases[] = {
      {"caller, the engine ready before the peer is verified", true, nullptr,
       then(connecting(), {{760, ev::AudioStarted{{}}, {}},
                           {800, ev::PeerSeen{PeerState::Connected}, {"verify peer"}},
                           {800, ev::PeerVerified{{}}, {"start sending", connected_text}},
                           {800, reply(vc::route_connected, {{"state", "connected"}}), {}},
                           // Already reported: the polls do not send it again.
                           {1400, ev::Tick{}, {poll_text}},
                           {1400, listed(call("connected")), {"show Connected"}},
                           {2100, ev::Tick{}, {poll_text}},
                           {2100, listed(call("connected")), {"show Connected"}}}),
       CallPhase::in_call, ""},
      {"caller, the peer verified before the engine runs", true, nullptr,
       then(in_call(), {{810, ev::TrackArrived{}, {"start receiving"}},
                        {820, ev::TrackArrived{}, {}}}),
       CallPhase::in_call, ""},
      {"callee: audio starts at the answer, flows once the peer is verified", false, "c1",
       then(answered(), {{100, ev::AudioStarted{{}}, {}},
                         {150, ev::PeerSeen{PeerState::Connecting}, {}},
                         {200, ev::PeerSeen{PeerState::Connected}, {"verify peer"}},
                         {200, ev::PeerVerified{{}}, {"start sending", connected_text}},
                         {210, ev::PeerSeen{PeerState::Connected}, {}}}),
       CallPhase::in_call, ""},
      {"no answer yet: absent and null both wait", true, nullptr,
       then(ringing(), {{700, ev::Tick{}, {poll_text}},
                        {700, listed(call("ringing", {{"answer", nullptr}})), {}},
                        {1400, ev::Tick{}, {poll_text}},
                        {1400, listed(call("ringing")), {}}}),
       CallPhase::ringing, ""},
      {"a poll only when more than 600 ms have passed", true, nullptr,
       then(ringing(), {{300, ev::Tick{}, {}},
                        {600, ev::Tick{}, {}},
                        {601, ev::Tick{}, {poll_text}}}),
       CallPhase::ringing, ""},
      {"the answer is read only once", true, nullptr,
       then(connecting(), {{1400, ev::Tick{}, {poll_text}},
                           {1400, listed(call("connecting", {{"answer", json::object()}})), {}}}),
       CallPhase::connecting, ""},
      {"nothing flows to a peer that was never verified", true, nullptr,
       then(connecting(), {{800, ev::AudioStarted{{}}, {}},
                           {900, ev::TrackArrived{}, {}},
                           {1400, ev::Tick{}, {poll_text}},
                           {1400, listed(call("connected")), {"show Connected"}}}),
       CallPhase::connecting, ""},
  };
  // Repeated events must not repeat their actions: a second track starts no second receiver, and a
  // peer seen connected again is not verified again. "show Connected", by contrast, comes with
  // each such poll.
  for (const Case& c : cases) run(c);
}

TEST(CallStep, EveryFailureEndsTheCallWithItsSentence) {
  // A failure asks for no action: the list is empty, the phase becomes ending and the text is kept
  // in the result. A number as the incoming id is copied into the answer, and the call ends only
  // when the reply to it arrives. An answer text that is valid JSON but has no "sdp" fails with
  // the description reader's own sentence.
  const Case cases[] = {
      {"the preparation failed", true, nullptr,
       {{0, ev::Prepared{platform::error("Network candidate gathering timed out")}, {}},
        {0, ev::Tick{}, {}}},
       CallPhase::ending, "Network candidate gathering timed out"},
      {"\"/v2/call\" refused", true, nullptr,
       {{0, ev::Prepared{offer}, {call_body_text}}, {0, refused(vc::route_call, "network_timeout"), {}}},
       CallPhase::ending, "network_timeout"},
      {"\"/v2/call\" without an identifier", true, nullptr,
       {{0, ev::Prepared{offer}, {call_body_text}}, {0, reply(vc::route_call, {{"call_id", 7}}), {}}},
       CallPhase::ending, "Call identifier missing"},
      {"\"/v2/answer\" refused", false, "c1",
       {{0, ev::Prepared{answer}, {"release candidates", "start audio", answer_body_text}},
        {0, refused(vc::route_answer, "server_unavailable"), {}}},
       CallPhase::ending, "server_unavailable"},
      {"an incoming call without a text id is answered, then ends", false, 42,
       {{0, ev::Prepared{answer},
         {"release candidates", "start audio",
          "send /v2/answer " + platform::to_text(vc::answer_body(42, vc::to_json(answer)))}},
        {0, reply(vc::route_answer, json::object()), {}}},
       CallPhase::ending, vc::unidentified_call_text},
      {"the candidates could not be handed over", false, "c1",
       {{0, ev::Prepared{answer}, {"release candidates", "start audio", answer_body_text}},
        {0, ev::CandidatesReleased{failure("The connection is closed")}, {}}},
       CallPhase::ending, "The connection is closed"},
      {"the call is no longer listed", true, nullptr,
       then(ringing(), {{700, ev::Tick{}, {poll_text}},
                        {700, listed(call("ringing", {{"id", "c2"}})), {}}}),
       CallPhase::ending, vc::call_gone_text},
      {"an answer that is not text", true, nullptr,
       then(ringing(), {{700, ev::Tick{}, {poll_text}},
                        {700, listed(call("connecting", {{"answer", json{{"type", "answer"}}}})), {}}}),
       CallPhase::ending, vc::answer_missing_text},
      {"an answer that is no description", true, nullptr,
       then(ringing(), {{700, ev::Tick{}, {poll_text}},
                        {700, listed(call("connecting", {{"answer", R"({"type":"answer"})"}})), {}}}),
       CallPhase::ending, "Session description has no \"sdp\""},
      {"the stack refused the answer", true, nullptr,
       then(ringing(), {{700, ev::Tick{}, {poll_text}},
                        {700, listed(call("connecting", {{"answer", answer_text}})), {"apply v=0 bob"}},
                        {700, ev::AnswerApplied{failure("Could not set remote description")}, {}}}),
       CallPhase::ending, "Could not set remote description"},
      {"the engine did not start", true, nullptr,
       then(connecting(), {{900, ev::AudioStarted{failure("Microphone start: Host is down")}, {}}}),
       CallPhase::ending, "Microphone start: Host is down"},
      {"the certificate is not the one described", true, nullptr,
       then(connecting(), {{760, ev::AudioStarted{{}}, {}},
                           {800, ev::PeerSeen{PeerState::Connected}, {"verify peer"}},
                           {800, ev::PeerVerified{failure("The other device's security certificate does "
                                                          "not match its call description")},
                            {}},
                           {810, ev::TrackArrived{}, {}}}),
       CallPhase::ending,
       "The other device's security certificate does not match its call description"},
      {"the engine stopped", true, nullptr,
       then(in_call(), {{900, ev::AudioStopped{"Microphone capture stopped. Check Ubuntu sound settings "
                                               "and headset connection."},
                         {}}}),
       CallPhase::ending,
       "Microphone capture stopped. Check Ubuntu sound settings and headset connection."},
      {"a media task failed", false, "c1",
       then(answered(), {{900, ev::MediaFailed{"Speaker receive failed: No remote audio received for "
                                               "eight seconds"},
                          {}}}),
       CallPhase::ending, "Speaker receive failed: No remote audio received for eight seconds"},
      {"\"/v2/connected\" refused", true, nullptr,
       then(connecting(), {{750, ev::PeerSeen{PeerState::Connected}, {"verify peer"}},
                           {750, ev::PeerVerified{{}}, {}},
                           {800, ev::AudioStarted{{}}, {"start sending", connected_text}},
                           {800, refused(vc::route_connected, "server_unavailable"), {}}}),
       CallPhase::ending, "server_unavailable"},
      {"later events change nothing", true, nullptr,
       then(ringing(), {{700, ev::MediaFailed{"first"}, {}},
                        {700, ev::MediaFailed{"second"}, {}},
                        {700, ev::Tick{}, {}},
                        {800, listed(call("declined")), {}}}),
       CallPhase::ending, "first"},
  };
  // The first failure is the one kept: after "first", neither a second failure, nor a tick, nor a
  // declined record changes the result or asks for anything.
  for (const Case& c : cases) run(c);
}

TEST(CallStep, APeerThatGoesEndsTheCallOnceTheServiceHasIt) {
  for (PeerState gone : {PeerState::Disconnected, PeerState::Failed, PeerState::Closed}) {
    SCOPED_TRACE(std::string(vc::state_name(gone)));
    // Built inside the loop because the rows hold the peer state being tried. During preparation a
    // lost peer is ignored, and the offer prepared afterwards still goes out; from ringing onwards
    // the same event ends the call.
    const Case cases[] = {
        {"while preparing it is not looked at", true, nullptr,
         {{0, ev::PeerSeen{gone}, {}}, {0, ev::Prepared{offer}, {call_body_text}}}, CallPhase::offered, ""},
        {"ringing", true, nullptr, then(ringing(), {{100, ev::PeerSeen{gone}, {}}}), CallPhase::ending,
         vc::peer_disconnected_text},
        {"connecting", false, "c1", then(answered(), {{100, ev::PeerSeen{gone}, {}}}),
         CallPhase::ending, vc::peer_disconnected_text},
        {"in call", true, nullptr, then(in_call(), {{900, ev::PeerSeen{gone}, {}}}), CallPhase::ending,
         vc::peer_disconnected_text},
    };
    for (const Case& c : cases) run(c);
  }
}

TEST(CallStep, TheServicesFinalStateEndsTheCallWithoutFailure) {
  // These endings are not failures: the result stays good and end_reason becomes
  // exit_server_terminal. The outcome is recorded before it is shown, and the tick 700 ms later
  // must no longer poll.
  const struct {
    const char* name;
    json record;
    std::string shown;
    std::string state, reason;
  } finals[] = {
      {"declined", call("declined", {{"reason", "declined"}}), vc::declined_text, "declined", "declined"},
      {"another spelling is another state", call("Declined", {{"reason", "busy"}}), "Declined: busy",
       "Declined", "busy"},
      {"no reason", call("ended"), "ended: ", "ended", ""},
      {"no state", json{{"id", "c1"}, {"reason", "lost"}}, "failed: lost", "failed", "lost"},
  };
  for (const auto& f : finals) {
    for (bool in_a_call : {false, true}) {
      SCOPED_TRACE(in_a_call ? "in call" : "ringing");
      // The time of the next due poll: ringing() last polled at 0 ms, in_call() at 700.
      const int at = in_a_call ? 1400 : 700;
      run({f.name, true, nullptr,
           then(in_a_call ? in_call() : ringing(),
                {{at, ev::Tick{}, {poll_text}},
                 {at, listed(f.record), {"record " + f.state + "/" + f.reason, "show " + f.shown + " (over)"}},
                 {at + 700, ev::Tick{}, {}}}),
           CallPhase::ending, "", vc::exit_server_terminal});
    }
  }
}

TEST(CallStep, SixtyFiveSecondsOfRingingThenSixtyFiveOfConnecting) {
  // Polls go on (each answered) while the time passes; the limit is looked at
  // on each pass without a poll due.
  auto polls_until = [](int from_ms, int to_ms, json record) {
    std::vector<At> script;
    // Steps of 700 ms keep a poll due each time. The second tick of each round finds none due, so
    // that is where the time limit is looked at. The pushes are joined by commas because the loop
    // has no braces; as separate statements only the first would be repeated.
    for (int ms = from_ms; ms <= to_ms; ms += 700)
      script.push_back({ms, ev::Tick{}, {poll_text}}), script.push_back({ms, listed(record), {}}),
          script.push_back({ms, ev::Tick{}, {}});
    return script;
  };
  // In the first case the last regular poll is at 64,400 ms. At 65,000 exactly 600 ms have passed,
  // so no poll is due, and the limit is reached but not exceeded. At 65,001 the poll comes first,
  // and only the tick after its reply ends the call. A poll due past the limit may thus still
  // bring the real outcome, as the declined record at 65,100 does.
  const Case cases[] = {
      {"the caller's callee never answers", true, nullptr,
       then(then(ringing(), polls_until(700, 64'400, call("ringing"))),
            {{65'000, ev::Tick{}, {}},
             {65'001, ev::Tick{}, {poll_text}},
             {65'001, listed(call("ringing")), {}},
             {65'001, ev::Tick{}, {}}}),
       CallPhase::ending, vc::connection_timeout_text},
      {"just inside the ringing limit", true, nullptr,
       then(ringing(), {{65'000, ev::Tick{}, {poll_text}},
                        {65'000, listed(call("ringing")), {}},
                        {65'000, ev::Tick{}, {}}}),
       CallPhase::ringing, ""},
      {"a poll due at the limit comes first", true, nullptr,
       then(ringing(), {{65'100, ev::Tick{}, {poll_text}},
                        {65'100, listed(call("declined")), {"record declined/", "show " + std::string(vc::declined_text) + " (over)"}}}),
       CallPhase::ending, "", vc::exit_server_terminal},
      {"an answer at 60 s gives connecting its own 65 s", true, nullptr,
       then(ringing(),
            {{60'000, ev::Tick{}, {poll_text}},
             {60'000, listed(call("connecting", {{"answer", answer_text}})), {"apply v=0 bob"}},
             {60'000, ev::AnswerApplied{{}}, {"show Connecting", "start audio"}},
             {60'000, ev::Tick{}, {}},
             {100'000, ev::Tick{}, {poll_text}},
             {100'000, listed(call("connecting")), {}},
             {100'000, ev::Tick{}, {}},
             {125'001, ev::Tick{}, {poll_text}},
             {125'001, listed(call("connecting")), {}},
             {125'001, ev::Tick{}, {}},
             {125'002, ev::Tick{}, {}}}),
       CallPhase::ending, vc::connection_timeout_text},
      {"the callee's peer never connects", false, "c1",
       then(answered(), {{65'100, ev::AudioStarted{{}}, {}}, {65'101, ev::Tick{}, {poll_text}},
                         {65'101, listed(call("connecting")), {}}, {65'101, ev::Tick{}, {}}}),
       CallPhase::ending, vc::connection_timeout_text},
      {"no limit once in call", true, nullptr,
       then(in_call(), {{200'000, ev::Tick{}, {poll_text}},
                        {200'000, listed(call("connected")), {"show Connected"}},
                        {200'000, ev::Tick{}, {}}}),
       CallPhase::in_call, ""},
  };
  // Connecting has a limit of its own: answered at 60,000 ms, the call may run to 125,000 and ends
  // at 125,001. For the callee, started audio alone does not stop the clock. Once in call there is
  // no such limit, even at 200 seconds.
  for (const Case& c : cases) run(c);
}

TEST(CallStep, FailedPollsAreToleratedForTwelveSeconds) {
  // Polls that are all refused, 700 ms apart so that each one is due. No single refusal asks for
  // an action.
  auto failing = [](int from_ms, int to_ms) {
    std::vector<At> script;
    for (int ms = from_ms; ms <= to_ms; ms += 700)
      script.push_back({ms, ev::Tick{}, {poll_text}}),
          script.push_back({ms, refused(vc::route_poll, "server_unavailable"), {}});
    return script;
  };
  // In call, the last good poll was at 700 ms. A refusal at 12,599 is 11,899 ms later and
  // tolerated; one at 12,700 is exactly 12,000 later and ends the call, so this limit includes its
  // end, unlike the two above. The good reply to the connected message at 800 ms does not count as
  // a poll.
  const Case cases[] = {
      {"11.9 s after the last good poll", true, nullptr,
       then(in_call(), then(failing(1'400, 11'900), {{12'599, ev::Tick{}, {poll_text}},
                                                     {12'599, refused(vc::route_poll, "server_unavailable"), {}}})),
       CallPhase::in_call, ""},
      {"12 s after it", true, nullptr,
       then(in_call(), then(failing(1'400, 11'900), {{12'700, ev::Tick{}, {poll_text}},
                                                     {12'700, refused(vc::route_poll, "server_unavailable"), {}}})),
       CallPhase::ending, "Signaling disconnected: server_unavailable"},
      {"a good poll starts the count again", true, nullptr,
       then(in_call(), then(then(failing(1'400, 10'500), {{11'200, ev::Tick{}, {poll_text}},
                                                          {11'200, listed(call("connected")), {"show Connected"}}}),
                            failing(11'900, 23'100))),
       CallPhase::in_call, ""},
      {"the body's start counts as a good poll", false, "c1",
       {{0, ev::Prepared{answer}, {"release candidates", "start audio", answer_body_text}},
        {0, reply(vc::route_answer, json::object()), {"open diagnostic"}},
        {12'000, ev::Tick{}, {poll_text}},
        {12'000, refused(vc::route_poll, "network_timeout"), {}}},
       CallPhase::ending, "Signaling disconnected: network_timeout"},
  };
  // In the third case the good poll at 11,200 restarts the count, and the last refusal at 23,100
  // is 11,900 ms after it. In the fourth no poll ever succeeded, so the time counts from the reply
  // to the answer at 0 ms.
  for (const Case& c : cases) run(c);
}

TEST(CallStep, TimeMattersOnlyWhileTheServiceIsWatched) {
  vc::CallState s = vc::CallState::outgoing("install-bob");
  // While preparing and while offered there is nothing to time: polling and the limits begin once
  // the service has accepted the call.
  EXPECT_FALSE(vc::next_deadline(s)) << "preparing";
  (void)vc::step(s, ev::Prepared{offer}, t0);
  EXPECT_FALSE(vc::next_deadline(s)) << "offered";
  (void)vc::step(s, reply(vc::route_call, {{"call_id", "c1"}}), t0);
  // This deadline already lies in the past, so a caller that sleeps until it goes straight on to
  // the first poll.
  EXPECT_EQ(vc::next_deadline(s), t0 - 1s + vc::call_poll_interval) << "the first poll is due at once";
  (void)vc::step(s, ev::Tick{}, t0);
  EXPECT_EQ(vc::next_deadline(s), t0 + vc::call_poll_interval);
  // Set by hand to save seventy seconds of scripted polls. The next poll would be due after t0 +
  // 70s, the ringing limit is earlier, and the earlier of the two must be returned.
  s.last_poll = t0 + 70s;  // polls went on; the ringing limit comes first now
  EXPECT_EQ(vc::next_deadline(s), t0 + vc::connection_limit);
  // A call that is still ringing has no verified peer and has no use for a track yet.
  EXPECT_FALSE(vc::wants_track(s));
}

}  // namespace
