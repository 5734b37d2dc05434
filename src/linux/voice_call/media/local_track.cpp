#include "voice_call/media/local_track.hpp"

#include <sodium.h>

#include <stdexcept>

namespace voice_call {

namespace {
// The SSRC that peers following the original protocol all send with; never
// ours, so a call with such a peer cannot collide.
constexpr std::uint32_t shared_legacy_ssrc = 0x13572468;
}  // namespace

std::shared_ptr<LocalTrack> LocalTrack::make() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  std::uint32_t ssrc;
  do {
    ssrc = randombytes_random();
  } while (ssrc == 0 || ssrc == shared_legacy_ssrc);
  return std::make_shared<LocalTrack>(ssrc);
}

platform::Status LocalTrack::write_rtp(std::span<const std::uint8_t> packet) {
  std::lock_guard guard(lock_);
  if (!sink_) return platform::error("The audio track is not connected");
  return sink_->write_rtp(packet);
}

void LocalTrack::attach(std::shared_ptr<RtpOutput> sink) {
  std::lock_guard guard(lock_);
  sink_ = std::move(sink);
}

void LocalTrack::detach() {
  std::shared_ptr<RtpOutput> released;
  std::lock_guard guard(lock_);
  released.swap(sink_);
}

}  // namespace voice_call
