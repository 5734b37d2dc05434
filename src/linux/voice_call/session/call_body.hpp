// The call body: the part of a call session that can be abandoned at any
// moment. It builds the peer connection, trades the offer and answer through
// the signaling service, waits for the connection, starts the audio engine
// and the media tasks, and watches the call until it ends.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "call_privacy/control.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/wakeup.hpp"
#include "voice_call/command.hpp"
#include "voice_call/media/call_handler.hpp"
#include "voice_call/media/local_track.hpp"
#include "voice_call/media/peer_configuration.hpp"
#include "voice_call/media/peer_connection.hpp"
#include "voice_call/session/call_signaling.hpp"
#include "voice_call/view.hpp"

namespace voice_call {

using namespace std::chrono_literals;

inline constexpr auto gathering_limit = 15s;
inline constexpr auto connection_limit = 65s;    // ringing, then connecting
inline constexpr auto signaling_tolerance = 12s;  // failed polls in a row
inline constexpr auto call_poll_interval = 600ms;
inline constexpr auto body_pass_sleep = 10ms;
// The longest a pass waits without being told of a change (see CallSetup).
inline constexpr auto body_unsignalled_limit = 100ms;
inline constexpr auto track_wait = 1ms;

inline constexpr const char* exit_local_error = "local_error";
inline constexpr const char* exit_server_terminal = "server_terminal";
inline constexpr const char* exit_hangup_command = "hangup_command";
inline constexpr const char* exit_quit_command = "quit_command";

inline constexpr const char* ringing_text = "Ringing";
inline constexpr const char* connecting_text = "Connecting";
inline constexpr const char* connected_text = "Connected";
inline constexpr const char* gathering_timeout_text = "Network candidate gathering timed out";
inline constexpr const char* gathering_stopped_text = "Candidate gathering stopped";
inline constexpr const char* local_description_missing_text = "Local description missing";
inline constexpr const char* peer_disconnected_text = "Peer disconnected";
inline constexpr const char* connection_timeout_text = "Call connection timed out";
inline constexpr const char* signaling_disconnected_prefix = "Signaling disconnected: ";
// The service listed an incoming call without a text "id": it can be
// answered, but nothing about it can be recorded or ended at the service.
inline constexpr const char* unidentified_call_text =
    "This call cannot be answered because the service gave it no identifier.";

// What the body is given. It lives in the outer session for the whole call.
struct CallSetup {
  std::optional<platform::json> incoming;  // the stored call when answering
  std::string peer;
  CallSignaling& signaling;
  View& view;
  platform::Runtime& runtime;  // its blocking pool starts the audio engine
  std::shared_ptr<call_privacy::Control> control;
  CallHandler handler;
  PeerConfiguration configuration;
  std::shared_ptr<LocalTrack> track;
  // Signalled on whatever a pass of the body looks at: the handler's state and
  // track, the media tasks' failures, the engine's error. The body waits for
  // it (or the next poll or deadline) between passes.
  std::shared_ptr<platform::Wakeup> changed;
};

// What the body leaves for the outer session to act on after it is gone.
struct CallOutcome {
  std::optional<std::string> call_id;
  std::string end_reason = exit_local_error;
  std::unique_ptr<PeerConnection> connection;
};

// Runs until the service reports a final state (success) or something fails
// (the error's text). Cancellable at every wait: its tasks are aborted, its
// audio engine stopped and its counters record written as it unwinds.
asio::awaitable<platform::Status> call_body(CallSetup& setup, CallOutcome& outcome);

}  // namespace voice_call
