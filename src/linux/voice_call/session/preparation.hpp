// The first part of a call, before anything is sent: the peer connection
// built with the call's track, our offer (caller) or our answer to the stored
// offer (callee) set as the local description, and every candidate gathered.
// The callee's starts as soon as the call rings, so that answering has only
// to post it; until the user answers it sends nothing anywhere, and checks
// toward the caller wait for release_candidates().
#pragma once

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/wakeup.hpp"
#include "voice_call/media/call_handler.hpp"
#include "voice_call/media/local_track.hpp"
#include "voice_call/media/peer_configuration.hpp"
#include "voice_call/media/peer_connection.hpp"
#include "voice_call/media/session_description.hpp"

namespace voice_call {

using namespace std::chrono_literals;

inline constexpr auto gathering_limit = 15s;

inline constexpr const char* gathering_timeout_text = "Network candidate gathering timed out";
inline constexpr const char* gathering_stopped_text = "Candidate gathering stopped";
inline constexpr const char* local_description_missing_text = "Local description missing";

struct PreparationState;

class Preparation {
 public:
  // Starts at once on `executor`, the strand the call runs on.
  static std::unique_ptr<Preparation> offer(const PeerConfiguration& configuration,
                                            const asio::any_io_executor& executor);
  // `record`: the incoming call as the service listed it, with its "offer".
  static std::unique_ptr<Preparation> answer(platform::json record,
                                             const PeerConfiguration& configuration,
                                             const asio::any_io_executor& executor);
  // Abandons work still in progress (from any thread); the connection stops
  // once the work has let go of it.
  ~Preparation();
  Preparation(const Preparation&) = delete;
  Preparation& operator=(const Preparation&) = delete;

  // Made for this call: the record has the same "id" and "offer".
  bool prepares(const platform::json& record) const;

  // Once the work has ended: the complete local description, every candidate
  // inside, or what stopped it. Cancelling the wait leaves the work going.
  asio::awaitable<platform::Result<SessionDescription>> ready();

  // Callee: the caller's candidates go to ICE, and checks toward it start.
  platform::Status release_candidates();

  // Stops work in progress and closes the connection, waiting at most
  // `limit` for the stack to stop (destroying the Preparation waits for the
  // rest).
  asio::awaitable<void> close(std::chrono::steady_clock::duration limit);

  // What the rest of the call goes on with.
  const CallHandler& handler() const;
  // Signalled on whatever the call body looks at: the connection's state,
  // the remote track, and what the body adds (media failures, the engine).
  const std::shared_ptr<platform::Wakeup>& changed() const;
  const std::shared_ptr<LocalTrack>& track() const;
  PeerConnection* connection() const;  // none until built

 private:
  explicit Preparation(std::shared_ptr<PreparationState> state);
  std::shared_ptr<PreparationState> state_;
};

}  // namespace voice_call
