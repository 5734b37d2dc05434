/*
 * Checks the RTP wire format against literal bytes in both directions. Packets from build_rtp are
 * compared byte for byte and read back by parse_rtp, which then gets hand-written packets with the
 * optional parts that a first byte of 0x80 leaves out. Malformed packets have to come back as an
 * empty result.
 */
#include "voice_call/media/rtp_packet.hpp"

#include <gtest/gtest.h>

namespace voice_call {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RtpPacket, BuildsTheFixedHeaderInNetworkOrder) {
  const Bytes payload{0xde, 0xad, 0xbe};
  const Bytes packet = build_rtp(111, 0xfffe, 0x89abcdef, 0x13572468, payload);
  const Bytes expected{0x80, 111,  0xff, 0xfe, 0x89, 0xab, 0xcd, 0xef,
                       0x13, 0x57, 0x24, 0x68, 0xde, 0xad, 0xbe};
  EXPECT_EQ(packet, expected);
}

TEST(RtpPacket, ReadsBackWhatItBuilds) {
  // 65535 and 4294967295 are the largest values the 16-bit sequence and 32-bit timestamp can hold,
  // so a field that is cut short shows up.
  const Bytes packet = build_rtp(111, 65535, 4294967295u, 7, Bytes{1, 2, 3, 4});
  auto parsed = parse_rtp(packet);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (RtpPacket{false, 111, 65535, 4294967295u, 7, Bytes{1, 2, 3, 4}}));
}

TEST(RtpPacket, SkipsCsrcsExtensionAndPadding) {
  // Two CSRCs, a one-word extension (such as a stack's transport-wide
  // sequence number), two bytes of padding, marker set.
  const Bytes packet{0xb2, 0x80 | 111, 0x00, 0x05, 0, 0, 0x03, 0xc0, 0, 0, 0, 9,
                     0, 0, 0, 1, 0, 0, 0, 2,
                     0xbe, 0xde, 0x00, 0x01, 0x10, 0xaa, 0x00, 0x00,
                     0x11, 0x22, 0x33, 0x00, 0x02};
  // The first byte 0xb2 says version 2, padding, extension and two CSRCs. 12 header, 8 CSRC and 8
  // extension bytes leave five, and the last byte makes two of these padding.
  auto parsed = parse_rtp(packet);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->marker);
  EXPECT_EQ(parsed->sequence, 5);
  EXPECT_EQ(parsed->timestamp, 960u);
  EXPECT_EQ(parsed->ssrc, 9u);
  EXPECT_EQ(parsed->payload, (Bytes{0x11, 0x22, 0x33}));
}

TEST(RtpPacket, RejectsWhatIsNotRtp) {
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"shorter than a header", Bytes(11, 0x80)},
      {"version 1", Bytes{0x40, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 9}},
      {"CSRCs beyond the end", Bytes{0x83, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}},
      {"extension beyond the end", Bytes{0x90, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0, 4}},
      {"padding longer than the payload", Bytes{0xa0, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 7, 9}},
      {"padding count zero", Bytes{0xa0, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 7, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row with 0x83 announces three CSRCs, which takes 12 + 3 * 4 = 24 bytes where only 16
    // exist.
    EXPECT_FALSE(parse_rtp(c.bytes));
  }
}

}  // namespace
}  // namespace voice_call
