#include "voice_call/media/dtls/packet_kind.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace voice_call::dtls {
namespace {

TEST(PacketKind, TellsTheProtocolsApartByTheirFirstBytes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    PacketKind kind;
  };
  const Case cases[] = {
      {{}, PacketKind::unknown},
      {{0x00, 0x01}, PacketKind::stun},  // binding request
      {{0x01, 0x01}, PacketKind::stun},  // binding success
      {{3}, PacketKind::stun},
      {{4}, PacketKind::unknown},
      {{16, 0}, PacketKind::unknown},  // ZRTP
      {{19}, PacketKind::unknown},
      {{20}, PacketKind::dtls},  // the record that switches to the new keys
      {{22, 0xfe, 0xfd}, PacketKind::dtls},  // handshake
      {{23}, PacketKind::dtls},  // application data
      {{63}, PacketKind::dtls},
      {{64, 0}, PacketKind::unknown},  // TURN channel data
      {{127, 0}, PacketKind::unknown},
      {{128}, PacketKind::unknown},  // too short for either header
      {{0x80, 111}, PacketKind::rtp},  // Opus
      {{0x80, 0x80 | 111}, PacketKind::rtp},  // with the marker
      {{0x90, 96}, PacketKind::rtp},  // with an extension
      {{0x80, 191}, PacketKind::rtp},  // marker, payload type 63
      {{0x80, 192}, PacketKind::rtcp},
      {{0x80, 200}, PacketKind::rtcp},  // SR
      {{0x81, 201}, PacketKind::rtcp},  // RR with a report block
      {{0x81, 203}, PacketKind::rtcp},  // BYE
      {{0x8f, 205}, PacketKind::rtcp},  // transport-cc feedback
      {{0x80, 223}, PacketKind::rtcp},
      {{0x80, 224}, PacketKind::rtp},  // marker, payload type 96
      {{0xbf, 200}, PacketKind::rtcp},
      {{0xc0, 200}, PacketKind::unknown},  // version 3
      {{0xff, 0}, PacketKind::unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(packet_kind_name(classify(c.bytes)), packet_kind_name(c.kind));
  }
}

}  // namespace
}  // namespace voice_call::dtls
