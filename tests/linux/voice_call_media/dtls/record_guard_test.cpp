/*
 * Hand-built DTLS records are run past two functions that work as a pair: one gives the least body
 * length a cipher can seal, the other looks through a datagram for a sealed record below it. The
 * tables pin the rule from both sides: a body at the minimum passes and one a byte under it is
 * caught, while epoch 0, empty bodies and incomplete records do not count as short.
 */
#include "voice_call/media/dtls/record_guard.hpp"

#include <gtest/gtest.h>
#include <openssl/obj_mac.h>

namespace voice_call::dtls {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes record(std::uint16_t epoch, std::size_t body) {
  // Thirteen header bytes: type, version, epoch, six-byte sequence number and body length, numbers
  // high byte first, so epoch 0x0100 becomes 1, 0.
  Bytes r{23, 0xfe, 0xfd, static_cast<std::uint8_t>(epoch >> 8), static_cast<std::uint8_t>(epoch),
          0, 0, 0, 0, 0, 1, static_cast<std::uint8_t>(body >> 8), static_cast<std::uint8_t>(body)};
  r.resize(r.size() + body, 0x44);
  return r;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(RecordGuard, FindsSealedRecordsShorterThanTheCipherAllows) {
  const std::size_t gcm = sealed_record_minimum(NID_aes_128_gcm);
  Bytes cut_off = record(1, 100);
  // Leaves 7 of the 100 body bytes that the header still announces.
  cut_off.resize(20);
  // AES-GCM adds an 8-byte explicit nonce and a 16-byte tag to a record.
  EXPECT_EQ(gcm, 24u);
  struct Case {
    const char* name;
    Bytes datagram;
    bool short_record;
  };
  const Case cases[] = {
      {"a sealed record one byte short", record(1, 23), true},
      {"a sealed one-byte record", record(1, 1), true},
      {"the shortest sealed record", record(1, 24), false},
      {"an empty sealed record", record(1, 0), false},
      {"a short record of the plaintext epoch", record(0, 5), false},
      {"a short record behind a good one", join({record(1, 40), record(1, 10)}), true},
      {"two good records", join({record(1, 40), record(2, 30)}), false},
      {"a later epoch", record(0x0100, 3), true},
      {"a truncated header", Bytes{23, 0xfe, 0xfd, 0, 1}, false},
      {"a body that is cut off", cut_off, false},
      {"nothing", Bytes{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_short_sealed_record(c.datagram, gcm), c.short_record);
  }
}

TEST(RecordGuard, NeverRefusesAGenuineRecordOfOurCiphers) {
  // The shortest genuine record of each: an empty plaintext sealed.
  struct Case {
    int nid;
    std::size_t shortest;
  };
  // ChaCha20-Poly1305 sends no explicit nonce, so its 16 is the tag alone.
  for (const auto& c : {Case{NID_aes_128_gcm, 24}, Case{NID_aes_256_gcm, 24},
                        Case{NID_chacha20_poly1305, 16}, Case{NID_aes_128_cbc, 48},
                        Case{NID_aes_256_cbc, 48}}) {
    SCOPED_TRACE(c.nid);
    EXPECT_FALSE(has_short_sealed_record(record(1, c.shortest), sealed_record_minimum(c.nid)));
    EXPECT_TRUE(has_short_sealed_record(record(1, c.shortest - 1), sealed_record_minimum(c.nid)));
  }
}

}  // namespace
}  // namespace voice_call::dtls
