// The call's one local audio track: it accepts complete RTP packets that the
// send task builds and hands them to the peer connection it was added to.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "platform/result.hpp"

namespace voice_call {

inline constexpr const char* local_stream_id = "quorbit-r1e-stream";
inline constexpr const char* local_track_id = "quorbit-r1e-track";
inline constexpr const char* local_track_label = "quorbit-r1e-audio";

// Where the send task writes its packets.
class RtpOutput {
 public:
  virtual ~RtpOutput() = default;
  virtual std::uint32_t ssrc() const = 0;
  virtual platform::Status write_rtp(std::span<const std::uint8_t> packet) = 0;
};

class LocalTrack final : public RtpOutput {
 public:
  // A track with a fresh random SSRC. Every device sending one fixed SSRC
  // would put two senders with the same SSRC into one RTP session, a
  // collision (RFC 3550 section 8.2) that stops the stream.
  static std::shared_ptr<LocalTrack> make();
  explicit LocalTrack(std::uint32_t ssrc) : ssrc_(ssrc) {}
  LocalTrack(const LocalTrack&) = delete;
  LocalTrack& operator=(const LocalTrack&) = delete;

  std::uint32_t ssrc() const override { return ssrc_; }
  // Fails until the track has been added to a peer connection, and again
  // once that connection is closed.
  platform::Status write_rtp(std::span<const std::uint8_t> packet) override;

  // Used by the peer connection that carries the track.
  void attach(std::shared_ptr<RtpOutput> sink);
  void detach();

 private:
  const std::uint32_t ssrc_;
  std::mutex lock_;  // a write in progress finishes before a detach returns
  std::shared_ptr<RtpOutput> sink_;
};

}  // namespace voice_call
