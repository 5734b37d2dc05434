// What one side says about its audio in an SDP offer or answer: the values
// the media path needs, apart from the text that carries them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace voice_call::sdp {

// a=setup: who starts the DTLS handshake (RFC 8842).
enum class Setup { actpass, active, passive };
std::string_view setup_name(Setup setup);  // "actpass", "active", "passive"

// a=fingerprint of the DTLS certificate.
struct Fingerprint {
  std::string algorithm;  // lower case, e.g. "sha-256"
  std::string value;      // upper-case hex pairs joined by ':' (normalised on read)
  bool operator==(const Fingerprint&) const = default;
};

// The writer takes ours; the reader gives the other side's.
struct AudioSession {
  std::string ice_ufrag, ice_pwd;
  bool ice_lite = false;  // read only
  Fingerprint fingerprint;
  Setup setup = Setup::actpass;
  std::string mid = "0";      // the answer repeats the offer's
  unsigned payload_type = 111;  // Opus/48000/2; the reader gives the peer's number for it
  std::uint32_t ssrc = 0;  // our SSRC (written); the peer's a=ssrc if any (read), else 0
  std::vector<std::string> candidates;  // "candidate:..." attribute values, no "a=", no CRLF
  unsigned transport_cc_extension = 0;  // read only: the peer's extmap id for transport-wide cc, 0 none
  // Ours (written; empty: call_cname(session id)), the peer's a=ssrc cname (read).
  // The SDES CNAME of our RTCP reports must be the one written.
  std::string cname;
};

// An m-line other than the audio one: in an offer we read, what we answer
// with port 0 (video, data channels ...).
struct Rejected {
  std::string mid, kind, proto, formats;
  std::size_t index = 0;  // position among the offer's m-lines
  bool operator==(const Rejected&) const = default;
};

// A CNAME that looks random but is fixed by the call's session id, so that
// the description and the RTCP reports agree without being told.
std::string call_cname(std::uint64_t session_id);

}  // namespace voice_call::sdp
