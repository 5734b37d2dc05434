// An RTP packet as it arrives from the other side once SRTP has let it
// through: whatever header extensions, CSRCs and padding the sender's stack
// put there (parse_rtp), then handed to the remote track as the call's
// network thread does.
//
// Checks (rtp_packet.hpp): the payload lies inside the packet and after the
// fixed header; what is read builds back (build_rtp) to a packet that reads
// to the same fields and payload; the track hands each packet on unchanged,
// in order, and drops the oldest when full.
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "platform/runtime.hpp"
#include "voice_call/media/packet_track.hpp"
#include "voice_call/media/rtp_packet.hpp"

namespace vc = voice_call;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto packet = vc::parse_rtp(bytes);
  if (!packet) return 0;
  FUZZ_CHECK(size >= 12);
  FUZZ_CHECK(packet->payload.size() <= size - 12);
  FUZZ_CHECK((data[1] & 0x7f) == packet->payload_type);

  auto rebuilt = vc::build_rtp(packet->payload_type, packet->sequence, packet->timestamp,
                               packet->ssrc, packet->payload);
  auto again = vc::parse_rtp(rebuilt);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->payload == packet->payload && again->sequence == packet->sequence &&
             again->timestamp == packet->timestamp && again->ssrc == packet->ssrc);

  static platform::Runtime runtime{1};
  vc::PacketTrack track(runtime.executor(), 2);
  for (int i = 0; i < 3; ++i) {
    vc::RtpPacket copy = *packet;
    copy.sequence = static_cast<std::uint16_t>(packet->sequence + i);
    FUZZ_CHECK(track.push(std::move(copy)) == (i == 2));
  }
  for (int i = 1; i < 3; ++i) {
    auto event = runtime.block_on(track.next_event());
    auto* got = std::get_if<vc::RtpPacket>(&event);
    FUZZ_CHECK(got != nullptr);
    FUZZ_CHECK(got->sequence == static_cast<std::uint16_t>(packet->sequence + i));
    FUZZ_CHECK(got->payload == packet->payload);
  }
  track.close();
  FUZZ_CHECK(std::holds_alternative<vc::TrackEnded>(runtime.block_on(track.next_event())));
  return 0;
}
