// The ring between PipeWire's data thread and ours.
#include "voice_audio/pipewire/sample_ring.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace voice_audio::pipewire {
namespace {

std::vector<std::uint32_t> counting(std::uint32_t from, std::size_t n) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Writes and reads of uneven sizes that go round the ring many times: what
// comes out is what went in, in order, and a full ring takes only what fits.
TEST(SampleRing, KeepsOrderAcrossTheWrapAndTakesOnlyWhatFits) {
  struct Case {
    std::size_t asked, capacity;
    std::size_t write_size, read_size;
  };
  const Case cases[] = {
      {8, 8, 3, 5},
      {8, 8, 5, 3},
      {100, 128, 37, 64},  // rounded up to a power of two
      {1000, 1024, 1000, 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.asked << ", writes of " << c.write_size
                                      << ", reads of " << c.read_size);
    SampleRing<std::uint32_t> ring(c.asked);
    ASSERT_EQ(ring.capacity(), c.capacity);
    std::uint32_t written = 0, read = 0;
    while (read < 20 * c.capacity) {
      const std::size_t room = ring.capacity() - ring.size();
      const auto in = counting(written, c.write_size);
      const std::size_t took = ring.write(in);
      ASSERT_EQ(took, std::min(room, in.size()));
      written += static_cast<std::uint32_t>(took);
      ASSERT_EQ(ring.size(), written - read);

      std::vector<std::uint32_t> out(c.read_size);
      const std::size_t got = ring.read(out);
      ASSERT_EQ(got, std::min<std::size_t>(c.read_size, written - read));
      out.resize(got);
      ASSERT_EQ(out, counting(read, got));
      read += static_cast<std::uint32_t>(got);
    }
  }
}

TEST(SampleRing, DiscardDropsEverythingWaiting) {
  SampleRing<float> ring(16);
  const float in[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(ring.write(in), 5u);
  EXPECT_EQ(ring.discard(), 5u);
  EXPECT_EQ(ring.size(), 0u);
  float out[5] = {};
  EXPECT_EQ(ring.read(out), 0u);
  ASSERT_EQ(ring.write(std::span(in).first(2)), 2u);
  ASSERT_EQ(ring.read(out), 2u);
  EXPECT_EQ(out[0], 1.0f) << "what comes after the discard, not before";
  EXPECT_EQ(ring.write(std::vector<float>(16, 0.0f)), 16u) << "the whole capacity is free again";
}

// One producer and one consumer thread, as in the engine: every element
// arrives once and in order.
TEST(SampleRing, HandsOverInOrderBetweenTwoThreads) {
  SampleRing<std::uint32_t> ring(256);
  constexpr std::uint32_t total = 2'000'000;
  std::thread producer([&] {
    std::uint32_t next = 0;
    while (next < total) {
      const auto in = counting(next, std::min<std::uint32_t>(97, total - next));
      next += static_cast<std::uint32_t>(ring.write(in));
      if (ring.size() == ring.capacity()) std::this_thread::yield();
    }
  });
  std::uint32_t expected = 0;
  bool in_order = true;
  std::vector<std::uint32_t> out(61);
  while (expected < total) {
    const std::size_t got = ring.read(out);
    for (std::size_t i = 0; i < got; ++i) in_order = in_order && out[i] == expected++;
    if (got == 0) std::this_thread::yield();
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(ring.size(), 0u);
}

}  // namespace
}  // namespace voice_audio::pipewire
