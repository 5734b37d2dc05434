// Reads the other side's SDP offer or answer into what a call needs from it.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "voice_call/media/sdp/description.hpp"

namespace voice_call::sdp {

struct Remote {
  AudioSession audio;
  std::size_t audio_index = 0;  // position of the audio m-line among all m-lines
  std::vector<Rejected> others;  // every other m-line (to reject in an answer)
};

// Refuses what a call cannot use, with a sentence: no audio m-line, no
// Opus/48000/2, no ICE credentials, no sha-256 fingerprint (or two that
// differ), a setup this side cannot take, no rtcp-mux. Accepts what Chromium
// and webrtcbin send: extra attributes, extmaps, rtcp-fb, fmtp, several
// codecs, BUNDLE, trickle, candidates with any extensions, CRLF or LF.
platform::Result<Remote> read(std::string_view sdp);

// The same for a description of `type` ("offer" or "answer", as it travelled):
// an answer must also choose active or passive.
platform::Result<Remote> read(std::string_view sdp, std::string_view type);

// Our a=setup in the answer to an offer that said `offered`: the client when
// the offerer leaves it to us (RFC 8842 5.3, as browsers answer).
Setup answering_setup(Setup offered);

}  // namespace voice_call::sdp
