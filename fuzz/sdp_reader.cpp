// The peer's SDP as the call reads it (voice_call::sdp::read), then our own
// answer written from what was read and read back.
//
// Checks (reader.hpp, writer.hpp): what is accepted has a sha-256 fingerprint
// in canonical form, an Opus payload type of 0-127 and its audio m-line at a
// position no other m-line holds; an answer is refused exactly when it keeps
// actpass; and what we write from the values read reads back to the same
// values and the same rejected m-lines.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "voice_call/media/sdp/reader.hpp"
#include "voice_call/media/sdp/writer.hpp"

namespace {

namespace sdp = voice_call::sdp;

bool canonical_sha256(const sdp::Fingerprint& f) {
  if (f.algorithm != "sha-256" || f.value.size() != 95) return false;
  for (std::size_t i = 0; i < f.value.size(); ++i) {
    const char c = f.value[i];
    if (i % 3 == 2 ? c != ':' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto remote = sdp::read(text);
  auto as_answer = sdp::read(text, "answer");
  FUZZ_CHECK(as_answer.ok() == (remote.ok() && remote->audio.setup != sdp::Setup::actpass));
  if (!remote) {
    FUZZ_CHECK(!remote.message().empty());
    return 0;
  }
  const sdp::AudioSession& audio = remote->audio;
  FUZZ_CHECK(canonical_sha256(audio.fingerprint));
  FUZZ_CHECK(audio.payload_type <= 127);
  FUZZ_CHECK(!audio.ice_ufrag.empty() && !audio.ice_pwd.empty());
  std::set<std::size_t> positions{remote->audio_index};
  for (const auto& other : remote->others) FUZZ_CHECK(positions.insert(other.index).second);
  for (const auto& candidate : audio.candidates) FUZZ_CHECK(candidate.rfind("candidate", 0) == 0);

  // Our answer, made of what was read.
  sdp::AudioSession local = audio;
  local.ice_lite = false;
  local.transport_cc_extension = 0;
  local.setup = sdp::answering_setup(audio.setup);
  const std::string written = sdp::write(local, 1, remote->others, remote->audio_index);
  auto again = sdp::read(written, "answer");
  FUZZ_CHECK(again.ok());
  const sdp::AudioSession& back = again->audio;
  FUZZ_CHECK(back.ice_ufrag == local.ice_ufrag && back.ice_pwd == local.ice_pwd);
  FUZZ_CHECK(back.fingerprint == local.fingerprint);
  FUZZ_CHECK(back.setup == local.setup);
  FUZZ_CHECK(back.mid == local.mid);
  FUZZ_CHECK(back.payload_type == local.payload_type);
  FUZZ_CHECK(back.ssrc == local.ssrc);
  FUZZ_CHECK(back.candidates == local.candidates);
  if (!local.cname.empty() && back.ssrc != 0) FUZZ_CHECK(back.cname == local.cname);
  FUZZ_CHECK(again->audio_index == remote->audio_index);
  FUZZ_CHECK(again->others.size() == remote->others.size());
  for (std::size_t i = 0; i < again->others.size(); ++i) {
    const auto& a = again->others[i];
    const auto& b = remote->others[i];
    FUZZ_CHECK(a.kind == b.kind && a.proto == b.proto && a.formats == b.formats && a.index == b.index);
    FUZZ_CHECK(a.mid == b.mid);
  }
  return 0;
}
