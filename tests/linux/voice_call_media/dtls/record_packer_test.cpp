/*
 * Records with hand-made headers are joined into one stream, and pack_records must cut it into
 * datagrams of at most 1200 bytes without splitting or reordering a record; a record that is
 * longer by itself gets its own datagram. The same record bytes build both the stream and the
 * expected datagrams, so the comparison is byte for byte. Bytes that form no whole record must
 * come out as well.
 */
#include "voice_call/media/dtls/record_packer.hpp"

#include <gtest/gtest.h>

namespace voice_call::dtls {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A record of `body` bytes whose first body byte tells it apart.
Bytes record(std::size_t body, std::uint8_t mark) {
  Bytes r(13 + body, 0);
  r[0] = 22;
  // The body length goes high byte first: 588 becomes 2, 76.
  r[11] = static_cast<std::uint8_t>(body >> 8);
  r[12] = static_cast<std::uint8_t>(body);
  if (body > 0) r[13] = mark;
  return r;
}

TEST(RecordPacker, PacksWholeRecordsIntoDatagramsWithinTheLimit) {
  struct Case {
    const char* name;
    std::vector<std::size_t> bodies;
    std::vector<std::vector<std::size_t>> datagrams;  // record indexes per datagram
  };
  const Case cases[] = {
      {"one record", {100}, {{0}}},
      {"a flight that fits", {100, 400, 300}, {{0, 1, 2}}},
      {"exactly the limit", {587, 587}, {{0, 1}}},  // 2 * (13 + 587) = 1200
      {"one byte over", {587, 588}, {{0}, {1}}},
      {"several datagrams", {500, 500, 500, 500}, {{0, 1}, {2, 3}}},
      {"a record longer than the limit goes alone", {100, 1500, 100}, {{0}, {1}, {2}}},
      {"empty records", {0, 0}, {{0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream;
    std::vector<Bytes> records;
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      // Marks start at 1 because the rest of the body is 0; without them, two swapped records of
      // equal size would compare equal.
      records.push_back(record(c.bodies[i], static_cast<std::uint8_t>(i + 1)));
      stream.insert(stream.end(), records.back().begin(), records.back().end());
    }
    std::vector<Bytes> expected;
    for (const auto& indexes : c.datagrams) {
      Bytes d;
      for (auto i : indexes) d.insert(d.end(), records[i].begin(), records[i].end());
      expected.push_back(d);
    }
    EXPECT_EQ(pack_records(stream), expected);
  }
}

TEST(RecordPacker, KeepsBytesThatFormNoWholeRecord) {
  const Bytes whole = record(10, 1);
  Bytes stream = whole;
  const Bytes partial{22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 1, 0x10, 0x00, 7};  // says 4096, has 1
  stream.insert(stream.end(), partial.begin(), partial.end());
  const auto datagrams = pack_records(stream);
  ASSERT_EQ(datagrams.size(), 1u);
  // The 23-byte record and the 14 bytes after it share one datagram of 37.
  EXPECT_EQ(datagrams[0], stream);
  EXPECT_EQ(pack_records(Bytes{1, 2, 3}), (std::vector<Bytes>{{1, 2, 3}}));
  EXPECT_TRUE(pack_records(Bytes{}).empty());
}

}  // namespace
}  // namespace voice_call::dtls
