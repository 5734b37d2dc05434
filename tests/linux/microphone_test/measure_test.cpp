/*
 * Runs the capture measurement against small shell scripts in place of a recorder and compares the
 * final status or error with the exact expected text. A test builds a script with tool() and
 * passes the returned command to measure(), which blocks on the fixture's runtime until the
 * coroutine has delivered its Result. Script and test share one temporary directory: the script
 * reads its samples from there and may leave its process id there, so a test can check afterwards
 * that the process is gone. tool() overwrites the previous script and data, so a command has to be
 * run before the next one is built.
 */
#include "microphone_test/measure.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>

#include "microphone_test/microphone_test.hpp"
#include "platform/runtime.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using microphone_test::Levels;
using namespace std::chrono_literals;

// Raw capture data: `values` repeated until `bytes` bytes, cut there.
std::string capture_bytes(const std::vector<int>& values, std::size_t bytes) {
  // Samples go out low byte first: 16384 (0x4000) becomes 00 40 and -32768 (0x8000) becomes 00 80.
  // The step through the unsigned type keeps the bit pattern, so the shift brings in no sign bits.
  // `values` must not be empty when `bytes` is above zero, or the loop would not end.
  std::string out;
  while (out.size() < bytes) {
    for (int v : values) {
      auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
  }
  // The loop adds whole rounds of `values` and may overshoot; the cut can fall in the middle of a
  // sample.
  out.resize(bytes);
  return out;
}

// A Result has no empty state for the runtime's future: hand it out by reference.
asio::awaitable<void> measure_into(std::optional<platform::Result<Levels>>& out,
                                   std::vector<std::string> command, std::function<bool()> cancelled,
                                   Clock::duration deadline) {
  // The command and the callback are parameters by value and so live in the coroutine's frame
  // while it is suspended. `out` is only a reference: the caller has to keep it alive until the
  // coroutine ends.
  out.emplace(co_await microphone_test::measure(std::move(command), std::move(cancelled), deadline));
}

// Signal 0 delivers nothing and only checks that the process can be found. A refusal such as EPERM
// still means it exists. A child that has ended but was not waited for also counts as existing, so
// false means ended and reaped.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

class Measure : public testing::Test {
 protected:
  // A capture tool: writes `data` to data.raw and runs `body`, in which
  // $DATA names that file and $DIR the directory.
  std::vector<std::string> tool(const std::string& body, const std::string& data = "") {
    test_support::write_file(dir_ / "data.raw", data);
    // The quotes keep a directory name with spaces in one piece. `body` comes last, so its exit
    // status is the tool's.
    test_support::write_script(dir_ / "capture",
                               "DIR='" + dir_.path().string() + "'\nDATA=\"$DIR/data.raw\"\n" + body + "\n");
    return {(dir_ / "capture").string(), "-q"};
  }

  platform::Result<Levels> measure(std::vector<std::string> command,
                                   std::function<bool()> cancelled = [] { return false; },
                                   Clock::duration deadline = microphone_test::capture_deadline) {
    // The optional lives in this frame while the coroutine writes to it, which holds because
    // block_on waits for the end.
    std::optional<platform::Result<Levels>> result;
    runtime_.block_on(measure_into(result, std::move(command), std::move(cancelled), deadline));
    return std::move(*result);
  }

  // Needs a script that has already written its pid: stoi throws on empty text. It stops at the
  // line feed that echo adds.
  pid_t recorded_pid() { return std::stoi(test_support::read_file(dir_ / "pid")); }

  test_support::TempDir dir_;
  platform::Runtime runtime_{2};
};

TEST_F(Measure, JudgesWhatTheToolWrote) {
  // 240000 samples, half of them 16384: the peak is 16384/32768 = 50%, the RMS is the root of 0.5
  // * 0.25, or 35.355%.
  const auto half_and_zero = capture_bytes({16384, 0}, 480000);
  // One full-scale sample among 240000 gives a peak of 100% and an RMS of 1/sqrt(240000), or
  // 0.204%. Its two bytes differ, so losing the first one at a read boundary would shift the pairs
  // and turn the peak into 128.
  const std::string loudest_first = capture_bytes({-32768}, 2) + std::string(479998, '\0');
  struct Case {
    const char* what;
    std::string body;
    std::string data;
    std::string status;
  };
  const Case cases[] = {
      {"exactly 480,000 bytes", "cat \"$DATA\"", half_and_zero,
       "Microphone signal detected. Peak 50.000%, RMS 35.355%; 240000 samples. No audio was saved "
       "or sent."},
      {"480,001 bytes", "cat \"$DATA\"", half_and_zero + "x",
       "Microphone test failed: Microphone returned an incomplete audio sample."},
      {"479,998 bytes", "cat \"$DATA\"", half_and_zero.substr(0, 479998),
       "Microphone test failed: Incomplete microphone capture: 239999 of 240000 samples. Check the "
       "headset connection."},
      {"960,000 bytes: twice the length, but not above the ceiling", "cat \"$DATA\" \"$DATA\"",
       half_and_zero,
       "Microphone test failed: Incomplete microphone capture: 480000 of 240000 samples. Check the "
       "headset connection."},
      {"silence", "cat \"$DATA\"", std::string(480000, '\0'),
       "Silence or very low microphone level. Check mute and Ubuntu input selection. Peak 0.000%, "
       "RMS 0.000%; 240000 samples. No audio was saved or sent."},
      {"a sample split across two reads", "head -c 1 \"$DATA\"; sleep 0.2; tail -c +2 \"$DATA\"",
       loudest_first,
       "Microphone signal detected. Peak 100.000%, RMS 0.204%; 240000 samples. No audio was saved "
       "or sent."},
      {"output closed before the tool exits", "cat \"$DATA\"; exec >&-; sleep 0.3; exit 0",
       half_and_zero,
       "Microphone signal detected. Peak 50.000%, RMS 35.355%; 240000 samples. No audio was saved "
       "or sent."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(microphone_test::microphone_status(measure(tool(c.body, c.data))), c.status);
  }
}

TEST_F(Measure, FailsWithTheUsersText) {
  // A complete capture of the right length, so in the two cases that send it the failure can come
  // only from how the tool ended.
  const auto full = std::string(480000, '\1');
  struct Case {
    const char* what;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"endless audio", "exec cat /dev/zero",
       "Microphone returned more audio than expected; capture was stopped."},
      {"the tool fails", "cat \"$DATA\"; exit 1",
       "Microphone capture exited with exit status: 1. Check Ubuntu Sound input and the PipeWire "
       "ALSA device."},
      {"the tool is killed", "cat \"$DATA\"; kill -9 $$",
       "Microphone capture exited with signal: 9 (SIGKILL). Check Ubuntu Sound input and the "
       "PipeWire ALSA device."},
  };
  // The endless tool does not stop by itself; the expected text shows that the amount of data
  // ended the capture, not the deadline.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto measured = measure(tool(c.body, full));
    ASSERT_FALSE(measured.ok());
    EXPECT_EQ(measured.message(), c.message);
  }
}

TEST_F(Measure, AToolThatCannotStartIsReported) {
  // Without an execute bit the start is refused even for root, so the case does not depend on who
  // runs the tests.
  test_support::write_file(dir_ / "not-executable", "#!/bin/sh\n", 0644);
  struct Case {
    std::string program;
    std::string message;
  };
  const Case cases[] = {
      {(dir_ / "missing").string(), "Microphone capture could not start: No such file or directory"},
      {(dir_ / "not-executable").string(), "Microphone capture could not start: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto measured = measure({c.program});
    ASSERT_FALSE(measured.ok());
    EXPECT_EQ(measured.message(), c.message);
  }
}

TEST_F(Measure, GivesUpAtTheDeadlineAndStopsTheTool) {
  // exec keeps the shell's pid, so the recorded number is that of the sleep itself. The second
  // script sends 1000 bytes and then stalls: partial output must neither prevent the timeout nor
  // change its text.
  for (const char* body : {"echo $$ >\"$DIR/pid\"; exec sleep 60",
                           "echo $$ >\"$DIR/pid\"; head -c 1000 /dev/zero; exec sleep 60"}) {
    SCOPED_TRACE(body);
    auto started = Clock::now();
    auto measured = measure(tool(body), [] { return false; }, 500ms);
    auto took = Clock::now() - started;
    ASSERT_FALSE(measured.ok());
    EXPECT_EQ(measured.message(), "Microphone capture timed out; capture was stopped.");
    // The lower bound shows that the deadline was waited for, the upper one that the 60-second
    // sleep was not.
    EXPECT_GE(took, 500ms);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(process_exists(recorded_pid())) << "the tool was killed and reaped";
  }
}

TEST_F(Measure, CancellingStopsTheTool) {
  auto command = tool("echo $$ >\"$DIR/pid\"; exec sleep 60");
  const fs::path pid_file = dir_ / "pid";
  // Cancels only once the pid is in the file. The shell creates the file before echo fills it, so
  // existence alone could be too early for recorded_pid().
  auto measured = measure(command, [&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; });
  ASSERT_FALSE(measured.ok());
  EXPECT_EQ(measured.message(), "Microphone test cancelled; capture was stopped.");
  EXPECT_FALSE(process_exists(recorded_pid()));
}

}  // namespace
