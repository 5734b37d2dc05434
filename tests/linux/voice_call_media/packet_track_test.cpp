#include "voice_call/media/packet_track.hpp"

#include <gtest/gtest.h>

#include "platform/runtime.hpp"

namespace voice_call {
namespace {

RtpPacket packet(std::uint16_t sequence) {
  RtpPacket p;
  p.payload_type = 111;
  p.sequence = sequence;
  p.payload = {1, 2, 3};
  return p;
}

std::vector<std::uint16_t> read(platform::Runtime& runtime, PacketTrack& track, std::size_t n) {
  std::vector<std::uint16_t> seen;
  for (std::size_t i = 0; i < n; ++i) {
    auto event = runtime.block_on(track.next_event());
    if (!std::holds_alternative<RtpPacket>(event)) break;
    seen.push_back(std::get<RtpPacket>(event).sequence);
  }
  return seen;
}

// No jitter buffer: a packet that comes after a later one is handed on as
// it came, never held back or dropped for it.
TEST(PacketTrack, HandsPacketsOnInArrivalOrderThenEnds) {
  platform::Runtime runtime{1};
  PacketTrack track(runtime.executor());
  for (std::uint16_t s : {5, 7, 6, 6, 65535, 0}) EXPECT_FALSE(track.push(packet(s)));
  EXPECT_EQ(read(runtime, track, 6), (std::vector<std::uint16_t>{5, 7, 6, 6, 65535, 0}));
  track.push(packet(8));
  track.close();
  EXPECT_FALSE(track.push(packet(9)));  // taken no more once closed
  // Over at once and for good, however often it is asked.
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(std::holds_alternative<TrackEnded>(runtime.block_on(track.next_event())));
}

TEST(PacketTrack, AFullQueueDropsItsOldestPacketsForNewOnes) {
  platform::Runtime runtime{1};
  PacketTrack track(runtime.executor(), 3);
  std::size_t dropped = 0;
  for (std::uint16_t s = 1; s <= 5; ++s) dropped += track.push(packet(s)) ? 1 : 0;
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(read(runtime, track, 3), (std::vector<std::uint16_t>{3, 4, 5}));
}

TEST(PacketTrack, AWaitingReaderGetsAPacketPushedFromAnotherThread) {
  platform::Runtime runtime{1};
  PacketTrack track(runtime.executor());
  std::thread pusher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    track.push(packet(42));
  });
  auto event = runtime.block_on(track.next_event());
  pusher.join();
  ASSERT_TRUE(std::holds_alternative<RtpPacket>(event));
  EXPECT_EQ(std::get<RtpPacket>(event).sequence, 42);
}

}  // namespace
}  // namespace voice_call
