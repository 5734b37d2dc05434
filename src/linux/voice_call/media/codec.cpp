/*
 * Assembles the caps text from the header's constants; only the SSRC varies, so 7 ends it with
 * "ssrc=(uint)7".
 */
#include "voice_call/media/codec.hpp"

namespace voice_call {

std::string opus_rtp_caps(std::uint32_t ssrc) {
  return "application/x-rtp,media=audio,encoding-name=OPUS,payload=" +
         std::to_string(opus_payload_type) + ",clock-rate=" + std::to_string(sample_rate_hz) +
         ",encoding-params=(string)" + std::to_string(sdp_channels) +
         ",ssrc=(uint)" + std::to_string(ssrc);
}

}  // namespace voice_call
