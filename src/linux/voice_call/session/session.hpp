// A call session: one voice call from start to end, on either side. The
// worker starts it for a Call or an Answer and waits for it; meanwhile the
// session is the only reader of the command channel and the only poller of
// the signaling service. Set-up, then the call body under supervision
// (commands read as they arrive), then teardown in a fixed order:
// stop, abandon the body, record how the call ended, close the connection,
// tell the service.
#pragma once

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "voice_call/command.hpp"
#include "voice_call/media/peer_configuration.hpp"
#include "voice_call/session/call_signaling.hpp"
#include "voice_call/session/preparation.hpp"
#include "voice_call/view.hpp"

namespace voice_call {

inline constexpr const char* preparing_text = "Connecting \xe2\x80\x94 preparing secure call";
inline constexpr const char* ended_text = "Ended";
inline constexpr auto connection_close_limit = std::chrono::seconds(2);

struct SessionContext {
  CallSignaling& signaling;
  CommandReceiver& commands;
  View& view;
  platform::Runtime& runtime;
  PeerConfiguration configuration;  // the STUN server
};

// Places a call to `peer` (no incoming call) or answers `incoming`, a call
// record as the last poll listed it, from `peer`, going on from `prepared`
// (its answer made while it rang; made now when none is given). True when
// the session ended because of a quit request (Quit, the process quitting,
// or the command channel closed); an error when the call failed.
asio::awaitable<platform::Result<bool>> session(SessionContext& context,
                                                std::optional<platform::json> incoming,
                                                std::string peer,
                                                std::unique_ptr<Preparation> prepared = nullptr);

}  // namespace voice_call
