// The one codec of a call: Opus at 48 kHz, mono inside the program, signalled
// as OPUS/48000/2 with payload type 111, no format parameters and no RTCP
// feedback. The audio format shared by the media tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace voice_call {

inline constexpr std::uint8_t opus_payload_type = 111;
inline constexpr int sample_rate_hz = 48000;
inline constexpr int sdp_channels = 2;  // RFC 7587 signals Opus as stereo
inline constexpr std::size_t frame_samples = 960;  // 20 ms
inline constexpr std::uint32_t frame_timestamp_step = 960;

}  // namespace voice_call
