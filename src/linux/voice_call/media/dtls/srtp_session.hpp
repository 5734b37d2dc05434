// SRTP and SRTCP for one call with libsrtp2: one stream out, one in, whatever
// their SSRCs (ssrc_any_outbound / ssrc_any_inbound).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/result.hpp"
#include "voice_call/media/dtls/srtp_keys.hpp"

namespace voice_call::dtls {

// What we send and what we receive sit in two libsrtp sessions, so one thread
// may protect while another unprotects; each direction is for one thread at
// a time.
class SrtpSession {
 public:
  static platform::Result<std::unique_ptr<SrtpSession>> create(const SrtpKeys& keys);
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;
  ~SrtpSession();

  SrtpProfile profile() const;

  // In place: `packet` is resized. Errors carry libsrtp's status as text; a
  // replayed, tampered or foreign packet is refused.
  platform::Status protect_rtp(std::vector<std::uint8_t>& packet);
  platform::Status unprotect_rtp(std::vector<std::uint8_t>& packet);
  platform::Status protect_rtcp(std::vector<std::uint8_t>& packet);
  platform::Status unprotect_rtcp(std::vector<std::uint8_t>& packet);

 private:
  struct Impl;
  explicit SrtpSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace voice_call::dtls
