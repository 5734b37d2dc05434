// The decisions of a call body, as a plain function over values: given where
// the call stands and what just happened (the preparation's result, a reply
// of the service, a peer state, the audio engine's start or failure, a media
// task's failure, a remote track, the passing of time), step() says what to
// do next and moves the call on. It does nothing itself; the body carries
// out its actions and feeds their results back in.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "voice_call/media/peer_state.hpp"
#include "voice_call/media/session_description.hpp"
#include "voice_call/session/call_phase.hpp"

namespace voice_call {

using namespace std::chrono_literals;
using CallClock = std::chrono::steady_clock;

inline constexpr auto connection_limit = 65s;     // ringing, then connecting
inline constexpr auto signaling_tolerance = 12s;  // failed polls in a row
inline constexpr auto call_poll_interval = 600ms;

inline constexpr const char* exit_local_error = "local_error";
inline constexpr const char* exit_server_terminal = "server_terminal";
inline constexpr const char* exit_hangup_command = "hangup_command";
inline constexpr const char* exit_quit_command = "quit_command";

inline constexpr const char* ringing_text = "Ringing";
inline constexpr const char* connecting_text = "Connecting";
inline constexpr const char* connected_text = "Connected";
inline constexpr const char* peer_disconnected_text = "Peer disconnected";
inline constexpr const char* connection_timeout_text = "Call connection timed out";
inline constexpr const char* signaling_disconnected_prefix = "Signaling disconnected: ";
// The service listed an incoming call without a text "id": it can be
// answered, but nothing about it can be recorded or ended at the service.
inline constexpr const char* unidentified_call_text =
    "This call cannot be answered because the service gave it no identifier.";

enum class AudioState { off, starting, running };

// Everything the decisions depend on. Only step() changes it.
struct CallState {
  // A call to `peer`, or the answer to the incoming call whose record had
  // `record_id` ("id" as the service listed it: text, or anything else).
  static CallState outgoing(std::string peer);
  static CallState incoming(std::string peer, platform::json record_id);

  bool caller = true;
  std::string peer;
  platform::json record_id;            // callee: sent back with the answer
  std::optional<std::string> call_id;  // known from the record, or from "/v2/call"
  CallPhase phase = CallPhase::preparing;
  AudioState audio = AudioState::off;
  bool peer_verified = false;  // the peer's certificate is the one it described
  bool receiving = false;
  bool connected_reported = false;
  CallClock::time_point last_poll, last_good_poll, connection_start;
  // Once ending: how, and the failure's text if it failed.
  std::string end_reason = exit_local_error;
  platform::Status result;
};

// What happened, as the body tells step().
namespace call_event {
struct Prepared { platform::Result<SessionDescription> local; };  // complete, candidates in
struct Replied { std::string route; platform::Result<platform::json> response; };
struct CandidatesReleased { platform::Status status; };
struct AnswerApplied { platform::Status status; };
struct PeerSeen { PeerState state; };  // the connection's state, on every pass
struct PeerVerified { platform::Status status; };
struct AudioStarted { platform::Status status; };
struct AudioStopped { std::string text; };  // the running engine's failure
struct MediaFailed { std::string text; };   // a media task's failure
struct TrackArrived {};                     // taken only while one is wanted
struct Tick {};                             // the end of a pass: time may matter now
}  // namespace call_event

using CallEvent =
    std::variant<call_event::Prepared, call_event::Replied, call_event::CandidatesReleased,
                 call_event::AnswerApplied, call_event::PeerSeen, call_event::PeerVerified,
                 call_event::AudioStarted, call_event::AudioStopped, call_event::MediaFailed,
                 call_event::TrackArrived, call_event::Tick>;

// What step() asks of the body, in order. Those marked with a result give
// an event that the body hands back before it carries out the next one.
namespace call_action {
struct Send { std::string route; platform::json body; };  // result: Replied
struct ReleaseCandidates {};  // callee: start checks toward the caller (result)
struct ApplyAnswer { SessionDescription answer; };        // result: AnswerApplied
struct StartAudio {};         // on the blocking pool; AudioStarted comes on a later pass
struct VerifyPeer {};         // result: PeerVerified
struct StartSending {};       // audio may flow: lift the mute hold, start the send task
struct StartReceiving {};     // the receive task, on the track just taken
struct Show { std::string status; bool active; };
struct OpenDiagnostic {};     // the counters record is written however the body ends
struct RecordResult { std::string state, reason; };
}  // namespace call_action

using CallAction =
    std::variant<call_action::Send, call_action::ReleaseCandidates, call_action::ApplyAnswer,
                 call_action::StartAudio, call_action::VerifyPeer, call_action::StartSending,
                 call_action::StartReceiving, call_action::Show, call_action::OpenDiagnostic,
                 call_action::RecordResult>;

// Decides what `event`, seen at `now`, asks for, and moves `state` on. Once
// the phase is ending, every later event is ignored.
std::vector<CallAction> step(CallState& state, const CallEvent& event, CallClock::time_point now);

// Whether the body should take a remote track from the queue now: only the
// first one, and only once audio flows.
bool wants_track(const CallState& state);

// The next moment at which time alone changes a decision (a poll due, the
// connection limit); none while nothing waits on time.
std::optional<CallClock::time_point> next_deadline(const CallState& state);

}  // namespace voice_call
