// Our offer or answer as SDP text: one audio m-line with Opus, BUNDLE and
// rtcp-mux, every candidate inside (descriptions travel whole, never trickled).
//   v=0 / o=- 4611731400430051336 2 IN IP4 127.0.0.1 / s=- / t=0 0
//   a=group:BUNDLE 0 / a=msid-semantic: WMS quorbit-r1e-stream
//   m=audio 50000 UDP/TLS/RTP/SAVPF 111 / c=IN IP4 192.0.2.10 / a=rtcp:9 IN IP4 0.0.0.0
//   a=ice-ufrag:... / a=ice-pwd:... / a=fingerprint:sha-256 AB:... / a=setup:actpass
//   a=mid:0 / a=sendrecv / a=rtcp-mux / a=rtpmap:111 OPUS/48000/2
//   a=ssrc:324478056 msid:... / a=ssrc:324478056 cname:... / a=msid:...
//   a=candidate:... / a=end-of-candidates
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "voice_call/media/sdp/description.hpp"

namespace voice_call::sdp {

inline constexpr const char* stream_id = "quorbit-r1e-stream";
inline constexpr const char* track_id = "quorbit-r1e-track";

// CRLF line ends. The m= port and c= address are the first candidate's (9 and
// 0.0.0.0 without one, or when its address is a name or its port 0). `rejected` are written back with port 0 in the
// offer's order around the audio m-line at `audio_index`, out of BUNDLE. An
// empty `local.mid` writes neither a=mid nor the BUNDLE group.
std::string write(const AudioSession& local, std::uint64_t session_id,
                  const std::vector<Rejected>& rejected = {}, std::size_t audio_index = 0);

}  // namespace voice_call::sdp
