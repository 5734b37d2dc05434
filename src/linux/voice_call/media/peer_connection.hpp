// One call's WebRTC peer connection: an ICE agent, a DTLS-SRTP association
// and RTP/RTCP on one component, all driven by one network thread of its own
// ("call-net"). The stack's events reach the call only through its CallHandler.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "voice_call/media/call_handler.hpp"
#include "voice_call/media/local_track.hpp"
#include "voice_call/media/peer_configuration.hpp"
#include "voice_call/media/session_description.hpp"

namespace voice_call {

// Checks what a call's connection needs from the process before anything is
// sent: SRTP initialised and the process's DTLS certificate made.
platform::Status build_media_engine();

class PeerConnection {
 public:
  static platform::Result<std::unique_ptr<PeerConnection>> create(const PeerConfiguration& config,
                                                                  const CallHandler& handler);
  // Closes the connection if close() has not, waiting for the stack to stop.
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Sends `track` as the connection's one audio stream (Opus, payload type
  // 111, the track's SSRC) and receives the other side's audio.
  platform::Status add_track(const std::shared_ptr<LocalTrack>& track);

  asio::awaitable<platform::Result<SessionDescription>> create_offer();
  asio::awaitable<platform::Result<SessionDescription>> create_answer();
  asio::awaitable<platform::Status> set_local_description(const SessionDescription& description);
  asio::awaitable<platform::Status> set_remote_description(const SessionDescription& description);
  // One of the other side's candidates ("candidate:…", for the m-line
  // `media_index`) that its description did not carry when it was set.
  platform::Status add_remote_candidate(unsigned media_index, const std::string& candidate);
  // Whether the DTLS certificate the other side presented is the one its
  // description named; call once the connection is established, before any
  // audio is trusted to it.
  platform::Status verify_remote_certificate() const;
  // The local description as it stands now, with the candidates gathered so far.
  std::optional<SessionDescription> local_description() const;

  // Stops the connection, waiting at most `limit`; the stack may finish
  // stopping later (the destructor waits for it). The local track is detached
  // and the handler's queues and the remote track's stream are closed at once.
  asio::awaitable<void> close(std::chrono::steady_clock::duration limit = std::chrono::seconds(2));

 private:
  struct Impl;
  explicit PeerConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace voice_call
