#include "voice_call/media/rtcp/compound_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "voice_call/media/rtcp/report.hpp"

namespace voice_call::rtcp {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t ours = 0x13572468;
const auto now = std::chrono::steady_clock::time_point{} + 500s;
// Our clock reads 0xE8F1A2B5C0000000 at `now`: middle bits 0xA2B5C000.
const NtpClock clock_at_now(now, 0xE8F1A2B5C0000000ull);

// The peer's SR: SSRC 0xCAFEBABE, NTP 0xE8F1A2B7_80000000, one block about
// `about` with LSR 0xA2B34000 and DLSR 1.5 s; then its SDES CNAME.
Bytes peer_sr(std::uint32_t about = ours, std::uint32_t lsr = 0xA2B34000) {
  Bytes b = {0x81, 200, 0x00, 0x0C, 0xCA, 0xFE, 0xBA, 0xBE, 0xE8, 0xF1, 0xA2, 0xB7, 0x80, 0x00,
             0x00, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x32, 0x00, 0x00, 0x0F, 0xA0};
  const Bytes block = {
      static_cast<std::uint8_t>(about >> 24), static_cast<std::uint8_t>(about >> 16),
      static_cast<std::uint8_t>(about >> 8), static_cast<std::uint8_t>(about),
      0x05, 0xFF, 0xFF, 0xFF,  // 5/256 lost, cumulative -1
      0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x07,
      static_cast<std::uint8_t>(lsr >> 24), static_cast<std::uint8_t>(lsr >> 16),
      static_cast<std::uint8_t>(lsr >> 8), static_cast<std::uint8_t>(lsr),
      0x00, 0x01, 0x80, 0x00};
  b.insert(b.end(), block.begin(), block.end());
  const Bytes sdes = {0x81, 202, 0x00, 0x03, 0xCA, 0xFE, 0xBA, 0xBE, 0x01, 0x04, 'p', 'e', 'e', 'r', 0x00, 0x00};
  b.insert(b.end(), sdes.begin(), sdes.end());
  return b;
}

// Captured from GStreamer's RTP session (rtpbin, 1.22) on loopback: one side
// sending Opus with SSRC 0x13572468, the other receiving as 0x2765B17F.
const Bytes gstreamer_sr = {
    0x80, 0xC8, 0x00, 0x06, 0x13, 0x57, 0x24, 0x68, 0xEE, 0xE6, 0xD8, 0x44,
    0xAD, 0xED, 0x06, 0xFE, 0x47, 0x9B, 0x10, 0xD6, 0x00, 0x00, 0x00, 0x01,
    0x00, 0x00, 0x00, 0xFD, 0x81, 0xCA, 0x00, 0x0B, 0x13, 0x57, 0x24, 0x68,
    0x01, 0x1A, 0x75, 0x73, 0x65, 0x72, 0x34, 0x33, 0x33, 0x31, 0x39, 0x31,
    0x30, 0x37, 0x40, 0x68, 0x6F, 0x73, 0x74, 0x2D, 0x34, 0x66, 0x62, 0x61,
    0x34, 0x62, 0x62, 0x65, 0x06, 0x09, 0x47, 0x53, 0x74, 0x72, 0x65, 0x61,
    0x6D, 0x65, 0x72, 0x00,
};
const Bytes gstreamer_rr = {
    0x81, 0xC9, 0x00, 0x07, 0x27, 0x65, 0xB1, 0x7F, 0x13, 0x57, 0x24, 0x68,
    0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,
    0xD8, 0x44, 0xAD, 0xED, 0x00, 0x01, 0xA3, 0xA9, 0x81, 0xCA, 0x00, 0x0C,
    0x27, 0x65, 0xB1, 0x7F, 0x01, 0x1C, 0x75, 0x73, 0x65, 0x72, 0x31, 0x39,
    0x31, 0x39, 0x38, 0x30, 0x32, 0x38, 0x33, 0x30, 0x40, 0x68, 0x6F, 0x73,
    0x74, 0x2D, 0x66, 0x63, 0x61, 0x36, 0x62, 0x35, 0x38, 0x36, 0x06, 0x09,
    0x47, 0x53, 0x74, 0x72, 0x65, 0x61, 0x6D, 0x65, 0x72, 0x00, 0x00, 0x00,
};

// Chromium's receiver-only compound: RR with a block about us, SDES, then a
// transport-wide feedback (205) it sends when that was negotiated, and BYE.
Bytes receiver_compound() {
  const Bytes parts[] = {
      {0x81, 201, 0x00, 0x07, 0x0A, 0x0B, 0x0C, 0x0D, 0x13, 0x57, 0x24, 0x68, 0x00, 0x00, 0x00, 0x00,
       0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
      {0x81, 202, 0x00, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x01, 'c', 0x00},
      {0x8F, 205, 0x00, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x13, 0x57, 0x24, 0x68},
      {0x81, 203, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x0D},
  };
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(RtcpCompoundReader, ReadsWhatPeersSend) {
  // GStreamer's receiver held that SR 0x1A3A9/65536 s; its RR reaches the
  // sender 0xCCD/65536 s (50 ms) later still.
  const NtpClock gstreamer_clock(now, 0xEEE6D844ADED06FEull + (std::uint64_t{0x1A3A9 + 0xCCD} << 16));
  const ReceptionStats about_peer{ours, 12, -3, 70000, 44, 0xA2B34000, 0x18000};
  const SenderStats sent{0xCAFEBABE, 10, 800, 9600, 0x0102030405060708ull};
  const struct {
    const char* name;
    Bytes packet;
    std::uint32_t own_ssrc;
    const NtpClock& clock;
    Received expected;
  } cases[] = {
      // 0xA2B5C000 - 0xA2B34000 = 2.5 s since our SR, 1.5 s of it held by the peer.
      {"the peer's SR with a block about us", peer_sr(), ours, clock_at_now,
       {0xE8F1A2B780000000ull, 1'000'000us, false, 0xCAFEBABE, ReportBlock{5, -1, 300, 7, 0xA2B34000, 0x18000}}},
      {"a receiver's compound with feedback and BYE", receiver_compound(), ours, clock_at_now,
       {std::nullopt, std::nullopt, true, 0x0A0B0C0D, ReportBlock{0, 0, 100, 2, 0, 0}}},
      {"our own closing report", closing_report(sent, 0xCAFEBABE, about_peer, "peer-cname"), ours,
       clock_at_now,
       {0x0102030405060708ull, 1'000'000us, true, 0xCAFEBABE,
        ReportBlock{12, -3, 70000, 44, 0xA2B34000, 0x18000}}},
      {"GStreamer's SR, with CNAME and TOOL items", gstreamer_sr, 0x2765B17F, clock_at_now,
       {0xEEE6D844ADED06FEull, std::nullopt, false, 0x13572468, std::nullopt}},
      {"GStreamer's RR about that SR", gstreamer_rr, 0x13572468, gstreamer_clock,
       {std::nullopt, std::chrono::microseconds(0xCCDll * 1'000'000 / 65536), false, 0x2765B17F,
        ReportBlock{0, 0, 0xFFFFFFFF, 0, 0xD844ADED, 0x1A3A9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_compound(c.packet, c.own_ssrc, now, c.clock);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->sender_ssrc, c.expected.sender_ssrc);
    EXPECT_EQ(got->sender_ntp, c.expected.sender_ntp);
    EXPECT_EQ(got->about_us, c.expected.about_us);
    EXPECT_EQ(got->round_trip, c.expected.round_trip);
    EXPECT_EQ(got->bye, c.expected.bye);
  }
}

TEST(RtcpCompoundReader, GivesARoundTripOnlyForABlockAboutUsWithAnLsr) {
  const struct {
    const char* name;
    Bytes packet;
    bool about_us;
    std::optional<std::chrono::microseconds> round_trip;
  } cases[] = {
      {"a block about another source", peer_sr(0x01020304), false, std::nullopt},
      {"no SR of ours seen yet", peer_sr(ours, 0), true, std::nullopt},
      {"an LSR after now", peer_sr(ours, 0xA2B60000), true, std::nullopt},
      // Held longer than since our SR: the numbers contradict each other.
      {"a DLSR longer than since our SR", peer_sr(ours, 0xA2B5A000), true, std::nullopt},
      {"half a second in flight", peer_sr(ours, 0xA2B5C000u - 0x18000u - 0x8000u), true, 500'000us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_compound(c.packet, ours, now, clock_at_now);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->about_us.has_value(), c.about_us);
    EXPECT_EQ(got->round_trip, c.round_trip);
    EXPECT_EQ(got->sender_ntp, 0xE8F1A2B780000000ull);
  }
  // The middle bits wrap every 18 hours: our SR just before, the report just after.
  const NtpClock after_wrap(now, 0x0000000100000000ull);
  const auto wrapped = read_compound(peer_sr(ours, 0xFFFF0000), ours, now, after_wrap);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->round_trip, 500'000us);
}

TEST(RtcpCompoundReader, RefusesWhatIsNotAWellFormedCompound) {
  const Bytes good = peer_sr();
  auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes padded_first = good;  // padding bit on the SR, which is not last
  padded_first[0] |= 0x20;
  Bytes padded_last = good;  // on the SDES, but a pad count of zero
  padded_last[good.size() - 16] |= 0x20;
  Bytes padded_over = padded_last;  // a pad count beyond the packet's body
  padded_over.back() = 13;
  const struct {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"empty", {}},
      {"shorter than a header", {0x80, 201, 0x00}},
      {"version 1", with(0, 0x41)},
      {"version 3 in the second packet", with(52, 0xC1)},
      {"a length beyond the datagram", with(3, 0x20)},
      {"a cut datagram", Bytes(good.begin(), good.end() - 1)},
      {"two blocks announced, one there", with(0, 0x82)},
      {"an SR too short for its sender info", {0x80, 200, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04}},
      {"an RR without its SSRC", {0x80, 201, 0x00, 0x00}},
      {"a BYE listing more sources than it holds", {0x82, 203, 0x00, 0x01, 0x0A, 0x0B, 0x0C, 0x0D}},
      {"padding before the last packet", padded_first},
      {"a zero pad count", padded_last},
      {"a pad count beyond the body", padded_over},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_compound(c.packet, ours, now, clock_at_now));
  }
  Bytes padded_ok = padded_last;
  padded_ok.back() = 4;
  EXPECT_TRUE(read_compound(padded_ok, ours, now, clock_at_now)) << "padding where it may be";
}

TEST(RtcpNtpClock, MapsTheSteadyClockOntoNtpTime) {
  const NtpClock clock(now, 0xE8F1A2B500000000ull);
  EXPECT_EQ(clock.ntp(now), 0xE8F1A2B500000000ull);
  EXPECT_EQ(clock.ntp(now + 1500ms), 0xE8F1A2B680000000ull);
  EXPECT_EQ(clock.ntp(now - 250ms), 0xE8F1A2B4C0000000ull);
  EXPECT_EQ(ntp_middle(0xE8F1A2B680000000ull), 0xA2B68000u);
  // Anchored on the system clock: seconds since 1900, this machine's date
  // being after 2020 (0xE1B00000 s).
  const NtpClock system;
  EXPECT_GT(system.ntp(std::chrono::steady_clock::now()) >> 32, 0xE1B00000ull);
}

}  // namespace
}  // namespace voice_call::rtcp
