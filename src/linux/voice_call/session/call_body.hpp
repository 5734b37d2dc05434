// The call body: the part of a call session that can be abandoned at any
// moment. It carries out what step() decides (call_step.hpp): it awaits the
// preparation, trades the offer and answer through the signaling service,
// starts the audio engine while the connection comes up, starts the media
// tasks once the peer is connected and verified, and watches the call until
// it ends. Between passes it sleeps until something it looks at changes or
// time alone would make a difference.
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
#include "voice_call/session/audio_start.hpp"
#include "voice_call/session/call_mute.hpp"
#include "voice_call/session/call_signaling.hpp"
#include "voice_call/session/call_step.hpp"
#include "voice_call/session/preparation.hpp"
#include "voice_call/view.hpp"

namespace voice_call {

// The longest a pass waits without being told of a change: a bound for
// anything nobody signals.
inline constexpr auto body_unsignalled_limit = 100ms;

// What the body is given. It lives in the outer session for the whole call.
struct CallSetup {
  std::optional<platform::json> incoming;  // the stored call when answering
  std::string peer;
  CallSignaling& signaling;
  View& view;
  std::shared_ptr<call_privacy::Control> control;
  CallMute& mute;
  Preparation& preparation;  // the connection, its handler and the track
  AudioStart& audio_start;
};

// What the body leaves for the outer session to act on after it is gone.
struct CallOutcome {
  std::optional<std::string> call_id;
  std::string end_reason = exit_local_error;
};

// Runs until the service reports a final state (success) or something fails
// (the error's text). Cancellable at every wait: its tasks are aborted, its
// audio engine stopped and its counters record written as it unwinds.
asio::awaitable<platform::Status> call_body(CallSetup& setup, CallOutcome& outcome);

}  // namespace voice_call
