#include "capture_reader/capture_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace capture_reader {
namespace {

using namespace std::chrono_literals;
using call_privacy::Control;

// What the source holds and what the reader asked of it; shared with the test
// because the reader owns the source.
struct SourceState {
  std::deque<std::uint8_t> waiting;
  // Reads give at most this many bytes: a ring hands out what it has, not
  // necessarily a whole frame at once.
  std::size_t piece = SIZE_MAX;
  // Set once capture has ended: reads give what is left, then this text.
  std::optional<std::string> end;
  std::vector<std::size_t> waits_wanted;
  std::vector<std::chrono::milliseconds> waits_limit;

  void add(std::size_t n, std::uint8_t value) { waiting.insert(waiting.end(), n, value); }
  void add(const std::vector<std::uint8_t>& bytes) {
    waiting.insert(waiting.end(), bytes.begin(), bytes.end());
  }
};

// Captured bytes in memory, read the way the engine's capture ring is read:
// never waiting.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::shared_ptr<SourceState> state) : state_(std::move(state)) {}

  platform::Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (state_->waiting.empty() && state_->end) return platform::error(*state_->end);
    const std::size_t n = std::min({out.size(), state_->waiting.size(), state_->piece});
    std::copy_n(state_->waiting.begin(), n, out.begin());
    state_->waiting.erase(state_->waiting.begin(), state_->waiting.begin() + std::ptrdiff_t(n));
    return n;
  }

  void wait(std::size_t wanted, std::chrono::milliseconds limit) override {
    state_->waits_wanted.push_back(wanted);
    state_->waits_limit.push_back(limit);
  }

 private:
  std::shared_ptr<SourceState> state_;
};

struct Fixture {
  std::shared_ptr<Control> control = Control::create();
  std::shared_ptr<SourceState> source = std::make_shared<SourceState>();
  std::optional<CaptureReader> reader;

  void start() { reader.emplace(std::make_unique<MemorySource>(source), control->read()); }
  platform::Result<std::optional<RawFrame>> next() { return reader->next_frame(*control); }
};

// A failed result does not count as nothing, so an error cannot pass for an empty pipe.
bool nothing(const platform::Result<std::optional<RawFrame>>& r) { return r.ok() && !r.value(); }

void expect_frame(const platform::Result<std::optional<RawFrame>>& r,
                  const std::vector<std::uint8_t>& bytes, call_privacy::Word stamp) {
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(r.value()->stamp, stamp);
  ASSERT_EQ(bytes.size(), frame_bytes);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), r.value()->bytes.begin()));
}

void expect_frame(const platform::Result<std::optional<RawFrame>>& r, std::uint8_t value,
                  call_privacy::Word stamp) {
  expect_frame(r, std::vector<std::uint8_t>(frame_bytes, value), stamp);
}

// Distinct bytes, so that a frame put together in the wrong order shows.
std::vector<std::uint8_t> counting(std::size_t n, std::size_t from = 0) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((from + i) % 251);
  return bytes;
}

TEST(CaptureReader, AssemblesStampedFramesWithoutWaiting) {
  for (std::size_t piece : {SIZE_MAX, std::size_t{700}, std::size_t{1}}) {
    SCOPED_TRACE(::testing::Message() << "reads of at most " << piece << " bytes");
    Fixture f;
    f.source->piece = piece;
    f.start();

    EXPECT_TRUE(nothing(f.next())) << "an empty source gives nothing, at once";
    const auto first = counting(frame_bytes);
    f.source->add(std::vector<std::uint8_t>(first.begin(), first.begin() + 1000));
    EXPECT_TRUE(nothing(f.next())) << "a partial frame is kept, not delivered";
    f.source->add(std::vector<std::uint8_t>(first.begin() + 1000, first.end()));
    expect_frame(f.next(), first, 0);

    const auto more = counting(2 * frame_bytes + 10, 7);
    f.source->add(more);
    expect_frame(f.next(), {more.begin(), more.begin() + frame_bytes}, 0);
    expect_frame(f.next(), {more.begin() + frame_bytes, more.begin() + 2 * frame_bytes}, 0);
    EXPECT_TRUE(nothing(f.next()));
    EXPECT_TRUE(f.source->waiting.empty()) << "the last 10 bytes start the next frame";
    EXPECT_EQ(f.reader->missing_bytes(), frame_bytes - 10);
  }
}

TEST(CaptureReader, StampIsTheWordTheEngineStartedUnder) {
  Fixture f;
  f.control->set_muted(true);
  f.start();
  f.source->add(frame_bytes, 0x10);
  expect_frame(f.next(), 0x10, 5);
}

// A mute change while the source holds a second of audio and a partial frame:
// the next frame is made only of bytes captured after the change.
TEST(CaptureReader, DrainsEverythingCapturedBeforeAChange) {
  struct Case {
    const char* name;
    std::vector<bool> mute_changes;
    call_privacy::Word new_word;
  };
  const Case cases[] = {
      {"mute", {true}, 5},
      {"mute and unmute between two reads", {true, false}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.start();

    f.source->add(1000, 0x11);
    ASSERT_TRUE(nothing(f.next()));
    constexpr std::size_t one_second = 96000;
    f.source->add(one_second, 0x22);
    for (bool m : c.mute_changes) f.control->set_muted(m);

    ASSERT_TRUE(nothing(f.next()));
    EXPECT_EQ(f.source->waiting.size(), one_second - drain_chunks_per_attempt * drain_chunk_bytes)
        << "one attempt drains at most 16 chunks of 4096 bytes";
    ASSERT_TRUE(nothing(f.next()));
    EXPECT_TRUE(f.source->waiting.empty());
    ASSERT_TRUE(nothing(f.next())) << "nothing left from before the change";

    f.source->add(700, 0x33);
    ASSERT_TRUE(nothing(f.next()));
    f.source->add(frame_bytes - 700, 0x33);
    expect_frame(f.next(), 0x33, c.new_word);
  }
}

TEST(CaptureReader, StoppedDeliversNothingAndReadsNothing) {
  Fixture f;
  f.start();
  f.source->add(3 * frame_bytes, 0x55);
  f.control->stop();
  EXPECT_TRUE(nothing(f.next()));
  EXPECT_EQ(f.source->waiting.size(), 3 * frame_bytes);
}

// The capture thread waits for exactly what it needs: the rest of the frame,
// or anything at all while old audio is being drained.
TEST(CaptureReader, WaitsForWhatTheFrameLacks) {
  struct Case {
    const char* name;
    std::size_t waiting_before;   // bytes in the source before the first attempt
    bool change_word;             // a mute change before that attempt
    std::size_t attempts;
    std::size_t missing;  // what missing_bytes() says then
    std::size_t wanted;   // what the wait asks the source for
  };
  const Case cases[] = {
      {"nothing read yet", 0, false, 1, frame_bytes, frame_bytes},
      {"part of a frame read", 1000, false, 1, frame_bytes - 1000, frame_bytes - 1000},
      {"a frame and a bit read", frame_bytes + 1, false, 2, frame_bytes - 1, frame_bytes - 1},
      {"more old audio waiting than one attempt drains", 100000, true, 1, 0, 1},
      {"the old audio drained", 100000, true, 2, frame_bytes, frame_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.start();
    f.source->add(c.waiting_before, 0x44);
    if (c.change_word) f.control->set_muted(true);
    for (std::size_t i = 0; i < c.attempts; ++i) ASSERT_TRUE(f.next().ok());
    EXPECT_EQ(f.reader->missing_bytes(), c.missing);
    f.reader->wait_for_input(20ms);
    ASSERT_EQ(f.source->waits_wanted.size(), 1u);
    EXPECT_EQ(f.source->waits_wanted[0], c.wanted);
    EXPECT_EQ(f.source->waits_limit[0], 20ms) << "the caller's limit, unchanged";
  }
}

// The source's reason reaches the caller unchanged, wherever the reader was.
TEST(CaptureReader, EndOfTheSourceIsAFailure) {
  struct Case {
    const char* name;
    std::size_t waiting_at_end;
    bool change_word;  // so that the end is met while draining
  };
  const Case cases[] = {
      {"end with nothing read", 0, false},
      {"end inside a frame", 1000, false},
      {"end while draining", 5000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.start();
    f.source->add(c.waiting_at_end, 0x66);
    f.source->end = "capture stream ended";
    if (c.change_word) f.control->set_muted(true);
    auto r = f.next();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "capture stream ended");
  }
}

}  // namespace
}  // namespace capture_reader
