/*
 * Runs microphone_test::measure() on a fake recording that follows a script, and checks the
 * resulting text, how much was read and that the recording was stopped. The fixture wraps each
 * script in a start function, blocks until the coroutine ends and returns its result. The
 * recording is gone by then, so what it did is kept in a Seen shared with the test. Each run makes
 * a new one, and seen_ describes the latest run.
 */
#include "microphone_test/measure.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "microphone_test/microphone_test.hpp"
#include "platform/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using microphone_test::Levels;
using microphone_test::Recording;
using namespace std::chrono_literals;

// Raw capture data: `values` repeated until `bytes` bytes, cut there.
std::string capture_bytes(const std::vector<int>& values, std::size_t bytes) {
  // Samples are written low byte first: -32768 becomes 00 80. The values must not be empty, or the
  // loop would not end. An odd byte count leaves half a sample at the end.
  std::string out;
  while (out.size() < bytes) {
    for (int v : values) {
      auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
  }
  out.resize(bytes);
  return out;
}

// How a fake recording hands its bytes out, read by read.
struct Script {
  std::string data;
  std::size_t chunk = microphone_test::read_buffer_bytes;  // at most this much per read
  int empty_reads = 0;  // reads that find nothing waiting, before each chunk
  // What follows the last byte: finished() turns true, read() returns an error, or read() keeps
  // returning 0 while finished() stays false, so that the measurement has to end on its own.
  enum class End { finishes, fails, never } end = End::finishes;
  bool repeats = false;  // the data comes again and again: the recording never ends
};

// What the test sees of the recording that measure() started.
struct Seen {
  bool started = false;
  bool stopped = false;
  std::size_t bytes_read = 0;
};

class FakeRecording final : public Recording {
 public:
  FakeRecording(Script script, std::shared_ptr<Seen> seen)
      : script_(std::move(script)), seen_(std::move(seen)) {
    seen_->started = true;
  }
  // Destroying the recording is what counts as stopping it.
  ~FakeRecording() override { seen_->stopped = true; }

  platform::Result<std::size_t> read(std::span<std::uint8_t> out) override {
    // Comes before the empty reads are counted, so a script without data fails or runs dry on its
    // first read. Repeating wins over the chosen end.
    if (offset_ == script_.data.size()) {
      if (script_.repeats) offset_ = 0;
      else if (script_.end == Script::End::fails) return platform::error("the microphone's stream stopped");
      else return std::size_t{0};
    }
    // With one empty read, calls alternate between 0 bytes and a chunk. A 0 here means that
    // nothing is waiting, not that the recording is over; finished() tells the two apart.
    if (waited_ < script_.empty_reads) {
      ++waited_;
      return std::size_t{0};
    }
    waited_ = 0;
    // A chunk of 4095, given room for it in the buffer, is 2047 samples and one byte, so the next
    // read starts in the middle of a sample.
    const std::size_t n = std::min({out.size(), script_.chunk, script_.data.size() - offset_});
    std::memcpy(out.data(), script_.data.data() + offset_, n);
    offset_ += n;
    seen_->bytes_read += n;
    return n;
  }

  bool finished() const override {
    return script_.end == Script::End::finishes && !script_.repeats && offset_ == script_.data.size();
  }

 private:
  Script script_;
  std::shared_ptr<Seen> seen_;
  std::size_t offset_ = 0;
  int waited_ = 0;
};

// A Result has no empty state for the runtime's future: hand it out by reference.
asio::awaitable<void> measure_into(std::optional<platform::Result<Levels>>& out,
                                   microphone_test::StartRecording start,
                                   std::function<bool()> cancelled, Clock::duration deadline) {
  out.emplace(co_await microphone_test::measure(std::move(start), std::move(cancelled), deadline));
}

class Measure : public testing::Test {
 protected:
  // measure() of a fake recording following `script`; a start that fails with
  // `start_error` when one is given.
  platform::Result<Levels> measure(
      Script script, std::function<bool()> cancelled = [] { return false; },
      Clock::duration deadline = microphone_test::capture_deadline,
      std::optional<std::string> start_error = std::nullopt) {
    // Set before the coroutine starts, because a test's cancelled callback looks at seen_ while
    // the measurement runs.
    seen_ = std::make_shared<Seen>();
    // The script and the start error are held by reference, which works because block_on returns
    // only after the measurement is over.
    auto start = [&, seen = seen_]() -> platform::Result<std::unique_ptr<Recording>> {
      if (start_error) return platform::error(*start_error);
      return std::unique_ptr<Recording>(std::make_unique<FakeRecording>(script, seen));
    };
    std::optional<platform::Result<Levels>> result;
    runtime_.block_on(measure_into(result, start, std::move(cancelled), deadline));
    return std::move(*result);
  }

  std::shared_ptr<Seen> seen_;
  platform::Runtime runtime_{2};
};

TEST_F(Measure, JudgesWhatTheRecordingDelivered) {
  // 480,000 bytes are 240,000 samples. Half of them are at 16384 of 32768, a peak of 50%, and the
  // rest are zero, so the RMS is 50% over the square root of two, 35.355%.
  const auto half_and_zero = capture_bytes({16384, 0}, 480000);
  // One full-scale sample in 240,000: the RMS is 1 over the square root of 240,000, or 0.204%. Its
  // magnitude, 32768, does not fit in a signed 16-bit value.
  const std::string loudest_first = capture_bytes({-32768}, 2) + std::string(479998, '\0');
  const std::string signal =
      "Microphone signal detected. Peak 50.000%, RMS 35.355%; 240000 samples. No audio was saved "
      "or sent.";
  struct Case {
    const char* what;
    Script script;
    std::string status;
  };
  const Case cases[] = {
      {"exactly 480,000 bytes", {half_and_zero}, signal},
      {"480,001 bytes", {half_and_zero + "x"},
       "Microphone test failed: Microphone returned an incomplete audio sample."},
      {"479,998 bytes", {half_and_zero.substr(0, 479998)},
       "Microphone test failed: Incomplete microphone capture: 239999 of 240000 samples. Check the "
       "headset connection."},
      {"960,000 bytes: twice the length, but not above the ceiling", {half_and_zero + half_and_zero},
       "Microphone test failed: Incomplete microphone capture: 480000 of 240000 samples. Check the "
       "headset connection."},
      {"silence", {std::string(480000, '\0')},
       "Silence or very low microphone level. Check mute and Ubuntu input selection. Peak 0.000%, "
       "RMS 0.000%; 240000 samples. No audio was saved or sent."},
      {"samples split across reads of an odd length", {loudest_first, 4095},
       "Microphone signal detected. Peak 100.000%, RMS 0.204%; 240000 samples. No audio was saved "
       "or sent."},
      {"audio arriving a second at a time, with nothing waiting in between",
       {half_and_zero, 96000, 1}, signal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Failures go through microphone_status too, which puts "Microphone test failed: " before the
    // message.
    EXPECT_EQ(microphone_test::microphone_status(measure(c.script)), c.status);
    EXPECT_EQ(seen_->bytes_read, c.script.data.size());
    EXPECT_TRUE(seen_->stopped) << "the recording outlived the measurement";
  }
}

TEST_F(Measure, FailsWithTheUsersTextAndStopsTheRecording) {
  const std::string loud(480000, '\1');
  const auto stalls = Script::End::never;
  struct Case {
    const char* what;
    Script script;
    std::string message;
    Clock::duration deadline = microphone_test::capture_deadline;
    std::optional<std::string> start_error = std::nullopt;
    // With 1, and chunks of 1920 after one empty read, the cancellation shows once the first chunk
    // has been read, long before the data runs out.
    std::size_t cancel_after_bytes = 0;  // cancelled once this many were read (0: never)
  };
  const Case cases[] = {
      {"one sample above the ceiling", {loud + loud + "\1\1"},
       "Microphone returned more audio than expected; capture was stopped."},
      {"audio without end", {loud, 8192, 0, stalls, /*repeats=*/true},
       "Microphone returned more audio than expected; capture was stopped."},
      {"the recording fails after some audio", {loud.substr(0, 1000), 8192, 0, Script::End::fails},
       "Microphone capture read failed: the microphone's stream stopped"},
      {"the recording fails before any audio", {"", 8192, 0, Script::End::fails},
       "Microphone capture read failed: the microphone's stream stopped"},
      {"nothing ever arrives", {"", 8192, 0, stalls},
       "Microphone capture timed out; capture was stopped.", 300ms},
      {"some audio, then nothing and no end", {loud.substr(0, 1000), 8192, 0, stalls},
       "Microphone capture timed out; capture was stopped.", 300ms},
      {"cancelled while recording", {loud, 1920, 1},
       "Microphone test cancelled; capture was stopped.", microphone_test::capture_deadline,
       std::nullopt, 1},
      {"the recording cannot start", {loud},
       "Microphone capture could not start: Connection refused", microphone_test::capture_deadline,
       "Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reads seen_ at each call, so it follows the Seen that measure() makes for this case.
    auto cancelled = [&] {
      return c.cancel_after_bytes > 0 && seen_->bytes_read >= c.cancel_after_bytes;
    };
    const auto started = Clock::now();
    auto measured = measure(c.script, cancelled, c.deadline, c.start_error);
    const auto took = Clock::now() - started;
    ASSERT_FALSE(measured.ok());
    EXPECT_EQ(measured.message(), c.message);
    // When the start fails no recording is built, so both flags stay false and the next check
    // holds as well.
    EXPECT_EQ(seen_->started, !c.start_error);
    EXPECT_EQ(seen_->stopped, seen_->started) << "the recording outlived the measurement";
    // Reading ends with the read that passes the ceiling.
    EXPECT_LE(seen_->bytes_read, 960000 + microphone_test::read_buffer_bytes);
    // Timed only for the cases with the short 300 ms deadline; the others end for another reason.
    if (c.deadline < microphone_test::capture_deadline) {
      EXPECT_GE(took, c.deadline) << "gave up before the deadline";
    }
  }
}

}  // namespace
