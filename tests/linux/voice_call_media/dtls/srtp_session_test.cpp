/*
 * Runs RTP and RTCP packets through a pair of SRTP sessions keyed from the same material in
 * opposite roles, once per profile. Packets are protected and restored in place, so the tests keep
 * copies of whatever they compare or send again. Both sessions remember the sequence numbers they
 * have handled, which makes the order of calls within a test part of what is being checked.
 */
#include "voice_call/media/dtls/srtp_session.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace voice_call::dtls {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes rtp(std::uint16_t seq, std::uint32_t ssrc = 0x13572468) {
  Bytes p{0x80, 111, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0x03, 0xc0,
          static_cast<std::uint8_t>(ssrc >> 24), static_cast<std::uint8_t>(ssrc >> 16),
          static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
  // The payload depends on the sequence number, so a mix-up between two packets shows in the bytes
  // as well as the header. A whole packet is 12 + 60 = 72 bytes.
  for (int i = 0; i < 60; ++i) p.push_back(static_cast<std::uint8_t>(seq + i));
  return p;
}

// A receiver report with no report block, then an SDES CNAME chunk.
Bytes rtcp() {
  return {0x80, 201, 0, 1, 0x13, 0x57, 0x24, 0x68,
          0x81, 202, 0, 3, 0x13, 0x57, 0x24, 0x68, 1, 4, 'q', 'b', 'i', 't', 0, 0};
}

// Two ends of one association: the client's sending keys are the server's
// receiving keys and the other way round.
class SrtpPair : public testing::TestWithParam<SrtpProfile> {
 protected:
  void SetUp() override {
    const auto lengths = key_lengths(GetParam());
    Bytes material(2 * (lengths.key + lengths.salt));
    // At most 60 consecutive values from 0x40, so no byte repeats and the two directions get
    // different keys.
    std::iota(material.begin(), material.end(), 0x40);
    auto client_keys = split_keying_material(material, GetParam(), Role::client);
    auto server_keys = split_keying_material(material, GetParam(), Role::server);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use both
    // pointers unchecked.
    ASSERT_TRUE(client_keys && server_keys);
    auto c = SrtpSession::create(*client_keys);
    auto s = SrtpSession::create(*server_keys);
    ASSERT_TRUE(c) << c.message();
    ASSERT_TRUE(s) << s.message();
    sender = std::move(c).value();
    receiver = std::move(s).value();
  }

  // Takes the packet by value and returns the protected copy. ASSERT_TRUE would not compile here,
  // since it needs a function that returns void.
  Bytes protect(Bytes packet) {
    EXPECT_TRUE(sender->protect_rtp(packet));
    return packet;
  }

  std::unique_ptr<SrtpSession> sender, receiver;
};

TEST_P(SrtpPair, WhatOneSideProtectsTheOtherRestores) {
  const Bytes plain = rtp(1);
  Bytes packet = plain;
  ASSERT_TRUE(sender->protect_rtp(packet));
  // The GCM tag is 16 bytes; the SHA-1 profile cuts its tag to 80 bits, which is 10 bytes.
  const std::size_t tag = GetParam() == SrtpProfile::aead_aes_128_gcm ? 16 : 10;
  EXPECT_EQ(packet.size(), plain.size() + tag);
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + 12, packet.begin()));  // header in the clear
  EXPECT_FALSE(std::equal(plain.begin() + 12, plain.end(), packet.begin() + 12));
  auto status = receiver->unprotect_rtp(packet);
  ASSERT_TRUE(status) << status.message();
  EXPECT_EQ(packet, plain);

  const Bytes report = rtcp();
  packet = report;
  ASSERT_TRUE(sender->protect_rtcp(packet));
  EXPECT_NE(packet, report);
  status = receiver->unprotect_rtcp(packet);
  ASSERT_TRUE(status) << status.message();
  EXPECT_EQ(packet, report);

  // Each session receives with the other's key only.
  packet = plain;
  ASSERT_TRUE(receiver->protect_rtp(packet));
  // The packet was sealed with the receiver's own sending key, while unprotecting uses the key for
  // what the sender sends.
  EXPECT_FALSE(receiver->unprotect_rtp(packet));
}

TEST_P(SrtpPair, RefusesAReplayedPacket) {
  const Bytes sent = protect(rtp(7));
  // Two copies, because a successful unprotect overwrites its packet with the plain one.
  Bytes first = sent, again = sent;
  ASSERT_TRUE(receiver->unprotect_rtp(first));
  const auto replay = receiver->unprotect_rtp(again);
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.message(), "SRTP unprotect failed: replayed packet");

  Bytes report = rtcp();
  ASSERT_TRUE(sender->protect_rtcp(report));
  Bytes report_again = report;
  ASSERT_TRUE(receiver->unprotect_rtcp(report));
  EXPECT_FALSE(receiver->unprotect_rtcp(report_again));
}

TEST_P(SrtpPair, RefusesATamperedPacket) {
  const Bytes sent = protect(rtp(9));
  struct Case {
    const char* name;
    std::size_t at;  // counted from the start; bytes past the end count from the end
  };
  // The plain packet is 72 bytes, so size - 17 is byte 71 with the 16-byte tag and byte 65 with
  // the 10-byte one: payload in both profiles.
  const Case cases[] = {
      {"sequence number", 3}, {"timestamp", 5}, {"first payload byte", 12},
      {"a late payload byte", sent.size() - 17}, {"tag", sent.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes packet = sent;
    packet[c.at] ^= 0x01;
    // These attempts all carry sequence number 9 or, in the first case, 8. A refused packet must
    // not mark its number as received, or the genuine packet below would count as a replay.
    EXPECT_FALSE(receiver->unprotect_rtp(packet));
  }
  Bytes truncated(sent.begin(), sent.end() - 1);
  EXPECT_FALSE(receiver->unprotect_rtp(truncated));
  // One byte less than the fixed RTP header.
  Bytes header_only(sent.begin(), sent.begin() + 11);
  EXPECT_FALSE(receiver->unprotect_rtp(header_only));
  // The genuine packet still passes after all of that.
  Bytes packet = sent;
  EXPECT_TRUE(receiver->unprotect_rtp(packet));

  Bytes report = rtcp();
  ASSERT_TRUE(sender->protect_rtcp(report));
  // Byte 9 lies past the first 8 bytes, which SRTCP leaves in the clear, so this changes the
  // encrypted part.
  report[9] ^= 0x80;
  EXPECT_FALSE(receiver->unprotect_rtcp(report));
}

TEST_P(SrtpPair, FollowsTheSequenceNumberAcrossItsRollover) {
  // 65532 is sent first but arrives after the wrap: still inside the window.
  Bytes late = protect(rtp(65532));
  std::vector<Bytes> sent;
  // Protected in sending order, so the sender's rollover count goes up between 65535 and 0 and the
  // later packets are sealed under the new count.
  for (std::uint16_t seq : {65533, 65534, 65535, 0, 1, 2}) sent.push_back(protect(rtp(seq)));
  // Iterates over copies: sent must keep the protected bytes for the replay further down.
  for (auto packet : sent) {
    SCOPED_TRACE(packet[2] * 256 + packet[3]);
    const auto status = receiver->unprotect_rtp(packet);
    EXPECT_TRUE(status) << status.message();
  }
  // The highest number received is now 2, one rollover on, so 65532 is 65538 - 65532 = 6 packets
  // behind. The receiver has to place it before the wrap to restore it.
  auto status = receiver->unprotect_rtp(late);
  EXPECT_TRUE(status) << status.message();
  EXPECT_EQ(late, rtp(65532));
  // A replay from before the wrap is still a replay after it.
  Bytes replay = sent[2];
  EXPECT_FALSE(receiver->unprotect_rtp(replay));
  // And the stream goes on past the wrap.
  Bytes next = protect(rtp(3));
  EXPECT_TRUE(receiver->unprotect_rtp(next));
}

TEST_P(SrtpPair, NeverProtectsOneSequenceNumberTwice) {
  Bytes once = rtp(5), twice = rtp(5);
  ASSERT_TRUE(sender->protect_rtp(once));
  // Both profiles encrypt in a counter mode, where a second packet with the same key, SSRC and
  // sequence number would repeat the keystream.
  EXPECT_FALSE(sender->protect_rtp(twice));
  EXPECT_EQ(twice, rtp(5));  // left as it was
}

TEST_P(SrtpPair, RefusesPacketsTooShortForAHeader) {
  // An RTP header takes at least 12 bytes, so 11 is the longest length that must fail.
  for (std::size_t n : {0u, 1u, 11u}) {
    SCOPED_TRACE(n);
    Bytes packet(n, 0x80);
    EXPECT_FALSE(sender->protect_rtp(packet));
    EXPECT_EQ(packet.size(), n);
    EXPECT_FALSE(receiver->unprotect_rtp(packet));
  }
  // One byte short of the 8 that begin an RTCP packet.
  Bytes report(7, 0x80);
  EXPECT_FALSE(sender->protect_rtcp(report));
  EXPECT_FALSE(receiver->unprotect_rtcp(report));
}

INSTANTIATE_TEST_SUITE_P(Profiles, SrtpPair,
                         testing::Values(SrtpProfile::aes128_cm_sha1_80, SrtpProfile::aead_aes_128_gcm),
                         [](const auto& info) {
                           // The returned text becomes part of the test's name, so it has to be
                           // unique per profile and free of characters such as hyphens.
                           return info.param == SrtpProfile::aead_aes_128_gcm ? "AeadAes128Gcm"
                                                                               : "Aes128CmSha1_80";
                         });

TEST(SrtpSession, RefusesKeysOfTheWrongLength) {
  SrtpKeys keys{SrtpProfile::aead_aes_128_gcm, {}, {}};
  // 16 + 14 bytes where this profile takes 16 + 12. The remote half has the right 28, so the local
  // half alone must cause the refusal.
  keys.local.resize(30);  // a key and salt of the other profile
  keys.remote.resize(28);
  EXPECT_FALSE(SrtpSession::create(keys));
}

}  // namespace
}  // namespace voice_call::dtls
