// SRTP and SRTCP with arbitrary packets: what arrives on the component after
// the demux, and what our own send path could ever hand to protect.
//
// Input: one byte of mode (bit 0: GCM, else AES-CM with HMAC-SHA1; bit 1:
// RTCP, else RTP), then the packet.
//
// Checks: nothing crashes or leaks; a packet that was never protected with
// the key is refused; a packet protected by one side is restored to the same
// bytes by the other, once, and refused when it comes again.
#include <cstdint>
#include <numeric>
#include <vector>

#include "fuzz_support.hpp"
#include "voice_call/media/dtls/srtp_session.hpp"

namespace {

using namespace voice_call::dtls;

struct Pair {
  std::unique_ptr<SrtpSession> sender, receiver;
};

Pair make_pair(SrtpProfile profile) {
  const auto lengths = key_lengths(profile);
  std::vector<std::uint8_t> material(2 * (lengths.key + lengths.salt));
  std::iota(material.begin(), material.end(), 0x21);
  auto sender = SrtpSession::create(*split_keying_material(material, profile, Role::client));
  auto receiver = SrtpSession::create(*split_keying_material(material, profile, Role::server));
  FUZZ_CHECK(sender.ok() && receiver.ok());
  return {std::move(sender).value(), std::move(receiver).value()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool gcm = (data[0] & 1) != 0;
  const bool rtcp = (data[0] & 2) != 0;
  // Fresh sessions for each input: replay state must not leak between them.
  Pair pair = make_pair(gcm ? SrtpProfile::aead_aes_128_gcm : SrtpProfile::aes128_cm_sha1_80);
  const std::vector<std::uint8_t> plain(data + 1, data + size);

  // As received: never protected with this key, so never accepted.
  std::vector<std::uint8_t> arrived = plain;
  const auto opened = rtcp ? pair.receiver->unprotect_rtcp(arrived) : pair.receiver->unprotect_rtp(arrived);
  FUZZ_CHECK(!opened.ok());

  std::vector<std::uint8_t> packet = plain;
  const auto sealed = rtcp ? pair.sender->protect_rtcp(packet) : pair.sender->protect_rtp(packet);
  if (!sealed.ok()) {
    FUZZ_CHECK(packet == plain);
    return 0;
  }
  std::vector<std::uint8_t> again = packet;
  const auto restored = rtcp ? pair.receiver->unprotect_rtcp(packet) : pair.receiver->unprotect_rtp(packet);
  FUZZ_CHECK(restored.ok());
  FUZZ_CHECK(packet == plain);
  const auto replayed = rtcp ? pair.receiver->unprotect_rtcp(again) : pair.receiver->unprotect_rtp(again);
  FUZZ_CHECK(!replayed.ok());
  return 0;
}
