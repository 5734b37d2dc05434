/*
 * Drives a CaptureReader over a real pipe and checks when next_frame gives nothing, a stamped
 * frame or a failure. Each test creates a Control, fills a CapturePipe and hands one of its ends
 * to the reader, together with the control word as read at that moment. Frames carry that word as
 * their stamp until the reader meets a different one. Writer and reader share one thread, so
 * neither side may block.
 */
#include "capture_reader/capture_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace capture_reader {
namespace {

using call_privacy::Control;
using platform::UniqueFd;

// A pipe standing in for the capture tool's output: the test writes, the
// reader reads a non-blocking read end. `probe` is a second read end to see
// how much is still waiting.
struct CapturePipe {
  // probe counts bytes after read_end has moved into the reader, and it keeps the read side of the
  // pipe open.
  UniqueFd read_end, write_end, probe;

  CapturePipe() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_end.reset(p[0]);
    write_end.reset(p[1]);
    // Room for more than a second of audio, as a busy capture tool can leave.
    if (::fcntl(p[1], F_SETPIPE_SZ, 1 << 18) < 0) throw std::runtime_error("F_SETPIPE_SZ");
    // The flag belongs to the open file description, so the duplicate made below shares it, while
    // the write end stays blocking.
    if (::fcntl(p[0], F_SETFL, O_NONBLOCK) != 0) throw std::runtime_error("O_NONBLOCK");
    probe.reset(::dup(p[0]));
  }

  // Loops over short writes. Nothing reads meanwhile, so n must fit in the room left in the pipe
  // or the test hangs.
  void write(std::size_t n, std::uint8_t value) {
    std::vector<std::uint8_t> bytes(n, value);
    std::size_t done = 0;
    while (done < n) {
      ssize_t w = ::write(write_end.get(), bytes.data() + done, n - done);
      if (w < 0) throw std::runtime_error("write");
      done += static_cast<std::size_t>(w);
    }
  }

  int waiting() const {
    // Stays -1 if the ioctl fails, which no expected count equals.
    int n = -1;
    ::ioctl(probe.get(), FIONREAD, &n);
    return n;
  }
};

// A failed result does not count as nothing, so an error cannot pass for an empty pipe.
bool nothing(const platform::Result<std::optional<RawFrame>>& r) { return r.ok() && !r.value(); }

// The ASSERT macros return from this helper only; the calling test carries on.
void expect_frame(const platform::Result<std::optional<RawFrame>>& r, std::uint8_t value,
                  call_privacy::Word stamp) {
  ASSERT_TRUE(r.ok()) << r.message();
  ASSERT_TRUE(r.value().has_value());
  EXPECT_EQ(r.value()->stamp, stamp);
  for (std::uint8_t b : r.value()->bytes) ASSERT_EQ(b, value);
}

TEST(CaptureReader, AssemblesStampedFramesWithoutWaiting) {
  auto control = Control::create();
  CapturePipe pipe;
  CaptureReader reader(std::move(pipe.read_end), control->read());

  EXPECT_TRUE(nothing(reader.next_frame(*control))) << "an empty pipe gives nothing, at once";
  pipe.write(1000, 0x41);
  EXPECT_TRUE(nothing(reader.next_frame(*control))) << "a partial frame is kept, not delivered";
  // 1000 + 920 = 1920 bytes, exactly one frame. A byte left over would turn up as 0x41 in the 0x42
  // frames below.
  pipe.write(920, 0x41);
  expect_frame(reader.next_frame(*control), 0x41, 0);

  pipe.write(2 * frame_bytes + 10, 0x42);
  expect_frame(reader.next_frame(*control), 0x42, 0);
  expect_frame(reader.next_frame(*control), 0x42, 0);
  EXPECT_TRUE(nothing(reader.next_frame(*control)));
  EXPECT_EQ(pipe.waiting(), 0);
}

TEST(CaptureReader, StampIsTheWordTheEngineStartedUnder) {
  auto control = Control::create();
  // Muted before the reader is built, so 5 is its starting word and not a change: the frame is
  // delivered, not drained.
  control->set_muted(true);
  CapturePipe pipe;
  CaptureReader reader(std::move(pipe.read_end), control->read());
  pipe.write(frame_bytes, 0x10);
  expect_frame(reader.next_frame(*control), 0x10, 5);
}

// A mute change while the pipe holds a second of audio and a partial frame:
// the next frame is made only of bytes written after the change.
TEST(CaptureReader, DrainsEverythingCapturedBeforeAChange) {
  struct Case {
    const char* name;
    std::vector<bool> mute_changes;
    call_privacy::Word new_word;
  };
  // The word starts at 0. Mute then unmute ends at 8, not back at 0, so the round trip still shows
  // as a change.
  const Case cases[] = {
      {"mute", {true}, 5},
      {"mute and unmute between two reads", {true, false}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto control = Control::create();
    CapturePipe pipe;
    CaptureReader reader(std::move(pipe.read_end), control->read());

    pipe.write(1000, 0x11);
    ASSERT_TRUE(nothing(reader.next_frame(*control)));
    constexpr int one_second = 96000;
    pipe.write(one_second, 0x22);
    for (bool m : c.mute_changes) control->set_muted(m);

    // Leaves 96000 - 16 * 4096 = 30464 bytes, which fit in the second attempt.
    ASSERT_TRUE(nothing(reader.next_frame(*control)));
    EXPECT_EQ(pipe.waiting(), one_second - drain_chunks_per_attempt * int(drain_chunk_bytes))
        << "one attempt drains at most 16 chunks of 4096 bytes";
    ASSERT_TRUE(nothing(reader.next_frame(*control)));
    EXPECT_EQ(pipe.waiting(), 0);
    ASSERT_TRUE(nothing(reader.next_frame(*control))) << "nothing left from before the change";

    // Had the 1000 old bytes stayed in the reader, this frame would begin with 0x11.
    pipe.write(700, 0x33);
    ASSERT_TRUE(nothing(reader.next_frame(*control)));
    pipe.write(frame_bytes - 700, 0x33);
    expect_frame(reader.next_frame(*control), 0x33, c.new_word);
  }
}

TEST(CaptureReader, StoppedDeliversNothingAndReadsNothing) {
  auto control = Control::create();
  CapturePipe pipe;
  CaptureReader reader(std::move(pipe.read_end), control->read());
  pipe.write(3 * frame_bytes, 0x55);
  control->stop();
  EXPECT_TRUE(nothing(reader.next_frame(*control)));
  EXPECT_EQ(pipe.waiting(), 3 * int(frame_bytes));
}

TEST(CaptureReader, EndOrErrorOfTheSourceIsAFailure) {
  struct Case {
    const char* name;
    std::size_t written_before_end;
    bool change_word;          // so that the end is met while draining
    bool source_is_write_end;  // a descriptor that cannot be read
    std::string text;
  };
  // The 5000 bytes drain as 4096 and 904, so the end is met within the first attempt.
  const Case cases[] = {
      {"end of output at once", 0, false, false, "capture output ended"},
      {"end of output inside a frame", 1000, false, false, "capture output ended"},
      {"end of output while draining", 5000, true, false, "capture output ended"},
      {"a read error", 0, false, true, "Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto control = Control::create();
    CapturePipe pipe;
    if (c.written_before_end > 0) pipe.write(c.written_before_end, 0x66);
    UniqueFd source = c.source_is_write_end ? std::move(pipe.write_end) : std::move(pipe.read_end);
    // A pipe reports its end only once no write descriptor is open.
    if (!c.source_is_write_end) pipe.write_end.reset();
    if (c.source_is_write_end) ::fcntl(source.get(), F_SETFL, O_NONBLOCK);
    CaptureReader reader(std::move(source), control->read());
    if (c.change_word) control->set_muted(true);
    auto r = reader.next_frame(*control);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), c.text);
  }
}

}  // namespace
}  // namespace capture_reader
