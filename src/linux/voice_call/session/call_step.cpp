/*
 * Moves one call from phase to phase and answers each event with the actions it asks for. A caller
 * goes through preparing, offered, ringing, connecting and in call; a callee goes from preparing
 * through answered straight to connecting. step() hands each event to a handler that checks the
 * phase first, so an event that comes too late or too early changes nothing. The handlers share
 * only the CallState passed in, and time reaches them as a value. A failure sets the phase to
 * ending and returns no actions, so the outcome is read from end_reason and result.
 */
#include "voice_call/session/call_step.hpp"

#include <algorithm>

#include "voice_call/call_messages.hpp"

namespace voice_call {

namespace {

using platform::json;
using Actions = std::vector<CallAction>;

// Each caller returns an empty action list right after this, so actions gathered before the
// failure are dropped. Setting the phase to ending makes step() ignore what follows, which keeps
// the first failure's text in place.
void fail(CallState& s, std::string text) {
  s.phase = CallPhase::ending;
  s.end_reason = exit_local_error;
  s.result = platform::error(std::move(text));
}

// The phases in which polls are sent and their replies and peer states are heeded. Offered and
// answered are left out because the service has not yet accepted our request.
bool watching_service(const CallState& s) {
  return s.phase == CallPhase::ringing || s.phase == CallPhase::connecting ||
         s.phase == CallPhase::in_call;
}

// The phases under the connection limit; once in call, only polls depend on time.
bool before_audio(const CallState& s) {
  return s.phase == CallPhase::ringing || s.phase == CallPhase::connecting;
}

// The service has our offer or answer: polls start at once, and the
// connection is allowed its time from now.
void watch_from(CallState& s, CallPhase phase, CallClock::time_point now) {
  s.phase = phase;
  // One second back is more than the 600 ms poll interval, so the very next tick sends a poll. The
  // last good poll is set to now, so the 12 s tolerance starts in full.
  s.last_poll = now - 1s;
  s.last_good_poll = now;
  s.connection_start = now;
}

// Audio flows once the peer is verified and the engine runs, whichever
// comes last; the service hears of it at once rather than at the next poll.
void join_when_ready(CallState& s, Actions& out) {
  // Called after peer verification and after the engine's start. The first of the two finds the
  // other condition unmet and does nothing; the second passes. Leaving connecting here means
  // StartSending is asked for once.
  if (s.phase != CallPhase::connecting || !s.peer_verified || s.audio != AudioState::running) return;
  s.phase = CallPhase::in_call;
  out.push_back(call_action::StartSending{});
  out.push_back(call_action::Send{route_connected, call_id_body(*s.call_id)});
}

Actions on_prepared(CallState& s, const call_event::Prepared& e) {
  if (s.phase != CallPhase::preparing) return {};
  if (!e.local) {
    fail(s, e.local.message());
    return {};
  }
  if (s.caller) {
    s.phase = CallPhase::offered;
    return {call_action::Send{route_call, call_body(s.peer, to_json(*e.local))}};
  }
  // The user has answered: checks toward the caller may start, and the
  // engine starts while the connection comes up.
  s.phase = CallPhase::answered;
  // Set before the StartAudio action goes out, since on_audio_started ignores a start reported in
  // any other audio state.
  s.audio = AudioState::starting;
  return {call_action::ReleaseCandidates{}, call_action::StartAudio{},
          call_action::Send{route_answer, answer_body(s.record_id, to_json(*e.local))}};
}

Actions on_call_reply(CallState& s, const platform::Result<json>& response,
                      CallClock::time_point now) {
  if (!response) {
    fail(s, response.message());
    return {};
  }
  auto id = read_call_id(*response);
  if (!id) {
    fail(s, id.message());
    return {};
  }
  // Needed before any poll, because reading a poll reply dereferences call_id.
  s.call_id = std::move(*id);
  watch_from(s, CallPhase::ringing, now);
  return {call_action::Show{ringing_text, true}, call_action::OpenDiagnostic{}};
}

Actions on_answer_reply(CallState& s, const platform::Result<json>& response,
                        CallClock::time_point now) {
  // Without an identifier nothing about the call can be recorded or ended
  // at the service, whatever it answered.
  if (!s.call_id) {
    fail(s, unidentified_call_text);
    return {};
  }
  if (!response) {
    fail(s, response.message());
    return {};
  }
  watch_from(s, CallPhase::connecting, now);
  return {call_action::OpenDiagnostic{}};
}

Actions on_poll_reply(CallState& s, const platform::Result<json>& response,
                      CallClock::time_point now) {
  if (!response) {
    // One failed poll is harmless. With the last good poll at 0 s, failures up to 11.9 s are
    // ignored and one at 12 s or later ends the call. The check runs only on a failed reply, not
    // on ticks.
    if (now - s.last_good_poll >= signaling_tolerance)
      fail(s, signaling_disconnected_prefix + response.message());
    return {};
  }
  // Any reply that arrives counts as contact with the service, even one whose content ends the
  // call below.
  s.last_good_poll = now;
  // Only a ringing caller still needs the peer's description; after AnswerApplied the phase is
  // connecting and this is false.
  const bool awaiting_answer = s.caller && s.phase == CallPhase::ringing;
  auto read = read_call_poll(*response, *s.call_id, awaiting_answer);
  if (std::holds_alternative<running::Gone>(read)) {
    fail(s, call_gone_text);
    return {};
  }
  if (auto* over = std::get_if<running::Final>(&read)) {
    // The service ended the call, so this is no failure: result holds a plain success and
    // end_reason tells it apart from a local error.
    s.phase = CallPhase::ending;
    s.end_reason = exit_server_terminal;
    s.result = platform::Status{};
    return {call_action::RecordResult{over->state, over->reason},
            call_action::Show{over->status, false}};
  }
  auto& active = std::get<running::Active>(read);
  if (active.error) {
    fail(s, *active.error);
    return {};
  }
  Actions out;
  if (active.answer) {
    auto answer = parse_description_text(*active.answer);
    if (!answer) {
      fail(s, answer.message());
      return {};
    }
    // The phase stays ringing here. It moves to connecting only when AnswerApplied reports that
    // the description was accepted.
    out.push_back(call_action::ApplyAnswer{std::move(*answer)});
  }
  // Repeats the report that join_when_ready sent, for as long as no good reply to it has been
  // seen.
  if (s.phase == CallPhase::in_call && !s.connected_reported)
    out.push_back(call_action::Send{route_connected, call_id_body(*s.call_id)});
  if (active.state == "connected") out.push_back(call_action::Show{connected_text, true});
  return out;
}

// A reply counts only if its route fits the present phase, so a late or repeated one falls through
// and does nothing.
Actions on_reply(CallState& s, const call_event::Replied& e, CallClock::time_point now) {
  if (e.route == route_call && s.phase == CallPhase::offered)
    return on_call_reply(s, e.response, now);
  if (e.route == route_answer && s.phase == CallPhase::answered)
    return on_answer_reply(s, e.response, now);
  if (e.route == route_poll && watching_service(s)) return on_poll_reply(s, e.response, now);
  // The first good reply stops the repeats; a failed one ends the call.
  if (e.route == route_connected && !s.connected_reported) {
    if (!e.response) fail(s, e.response.message());
    else s.connected_reported = true;
  }
  return {};
}

Actions on_answer_applied(CallState& s, const call_event::AnswerApplied& e,
                          CallClock::time_point now) {
  if (s.phase != CallPhase::ringing) return {};
  if (!e.status) {
    fail(s, e.status.message());
    return {};
  }
  // A second 65 s for connecting, and the engine starts while ICE and DTLS run.
  s.phase = CallPhase::connecting;
  s.connection_start = now;
  s.audio = AudioState::starting;
  return {call_action::Show{connecting_text, true}, call_action::StartAudio{}};
}

// The state is reported on every pass, so the same value comes many times. An unchanged Connected
// has no further effect once peer_verified is set, while a lost connection ends the call in any
// watched phase.
Actions on_peer(CallState& s, PeerState peer) {
  if (!watching_service(s)) return {};
  if (peer == PeerState::Disconnected || peer == PeerState::Failed || peer == PeerState::Closed) {
    fail(s, peer_disconnected_text);
    return {};
  }
  // No audio either way until the peer proved it is the one described.
  if (peer == PeerState::Connected && s.phase == CallPhase::connecting && !s.peer_verified)
    return {call_action::VerifyPeer{}};
  return {};
}

Actions on_verified(CallState& s, const call_event::PeerVerified& e) {
  if (s.phase != CallPhase::connecting || s.peer_verified) return {};
  if (!e.status) {
    fail(s, e.status.message());
    return {};
  }
  s.peer_verified = true;
  Actions out;
  join_when_ready(s, out);
  return out;
}

Actions on_audio_started(CallState& s, const call_event::AudioStarted& e) {
  if (s.audio != AudioState::starting) return {};
  if (!e.status) {
    fail(s, e.status.message());
    return {};
  }
  s.audio = AudioState::running;
  Actions out;
  join_when_ready(s, out);
  return out;
}

Actions on_tick(CallState& s, CallClock::time_point now) {
  if (!watching_service(s)) return {};
  // A due poll goes first and returns, leaving the connection limit to a later tick. If both fall
  // due at 65.1 s, this tick sends the poll and the next one ends the call, unless its reply has
  // moved it on.
  if (now - s.last_poll > call_poll_interval) {
    s.last_poll = now;
    return {call_action::Send{route_poll, json::object()}};
  }
  if (before_audio(s) && now - s.connection_start > connection_limit)
    fail(s, connection_timeout_text);
  return {};
}

}  // namespace

CallState CallState::outgoing(std::string peer) {
  CallState s;
  s.caller = true;
  s.peer = std::move(peer);
  return s;
}

// Only a text id becomes call_id. For an id of 7, call_id stays empty while record_id keeps the
// number 7 for the answer's body; on_answer_reply then ends the call. The id is read before
// record_id is moved from.
CallState CallState::incoming(std::string peer, json record_id) {
  CallState s;
  s.caller = false;
  s.peer = std::move(peer);
  if (record_id.is_string()) s.call_id = record_id.get<std::string>();
  s.record_id = std::move(record_id);
  return s;
}

std::vector<CallAction> step(CallState& s, const CallEvent& event, CallClock::time_point now) {
  if (s.phase == CallPhase::ending) return {};
  using namespace call_event;
  // Each event type picks its handler at compile time. The static_assert in the last branch makes
  // a newly added event type fail to compile until it has a branch of its own.
  return std::visit(
      [&](const auto& e) -> Actions {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Prepared>) return on_prepared(s, e);
        else if constexpr (std::is_same_v<E, Replied>) return on_reply(s, e, now);
        else if constexpr (std::is_same_v<E, CandidatesReleased>) {
          // Success needs no action; only a failure matters here.
          if (!e.status) fail(s, e.status.message());
          return {};
        } else if constexpr (std::is_same_v<E, AnswerApplied>) return on_answer_applied(s, e, now);
        else if constexpr (std::is_same_v<E, PeerSeen>) return on_peer(s, e.state);
        else if constexpr (std::is_same_v<E, PeerVerified>) return on_verified(s, e);
        else if constexpr (std::is_same_v<E, AudioStarted>) return on_audio_started(s, e);
        else if constexpr (std::is_same_v<E, AudioStopped> || std::is_same_v<E, MediaFailed>) {
          fail(s, e.text);
          return {};
        } else if constexpr (std::is_same_v<E, TrackArrived>) {
          // Checked again because the phase may differ from when the body took the track. Nothing
          // sets receiving back to false, so one call starts at most one receive task.
          if (!wants_track(s)) return {};
          s.receiving = true;
          return {call_action::StartReceiving{}};
        } else {
          static_assert(std::is_same_v<E, Tick>);
          return on_tick(s, now);
        }
      },
      event);
}

bool wants_track(const CallState& s) { return s.phase == CallPhase::in_call && !s.receiving; }

// Mirrors the time checks of on_tick, and the two must change together or the body would sleep
// past a decision. With the connection started at 0 s and the last poll at 64.7 s, the poll is due
// at 65.3 s but the limit at 65 s, so 65 s is returned.
std::optional<CallClock::time_point> next_deadline(const CallState& s) {
  if (!watching_service(s)) return std::nullopt;
  auto next = s.last_poll + call_poll_interval;
  if (before_audio(s)) next = std::min(next, s.connection_start + connection_limit);
  return next;
}

}  // namespace voice_call
