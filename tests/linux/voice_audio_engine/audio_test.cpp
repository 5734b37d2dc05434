#include "voice_audio/engine/audio.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "engine_test_support.hpp"
#include "support/fixture_tools.hpp"
#include "support/temp_dir.hpp"
#include "voice_audio/engine/audio_tool.hpp"
#include "voice_audio/engine/capture_thread.hpp"
#include "voice_audio/engine/samples.hpp"

namespace voice_audio {
namespace {

using namespace testing;
using call_privacy::Control;
using test_support::FixtureTools;
namespace fs = std::filesystem;

const auto* const fixture_tools = ::testing::AddGlobalTestEnvironment(new FixtureTools);

std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool no_child_processes() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A descriptor that becomes readable when the process ends.
int process_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Fixture arecord and aplay. Each records its command line, its standard
// streams and its process id, then becomes: for arecord, a generator of
// constant samples at a steady pace; for aplay, `cat` into a file (or a
// process that never reads, when the work directory holds "stall").
class AudioEngineTest : public ::testing::Test {
 protected:
  struct Capture {
    std::int16_t value = 0;
    double period_s = 0.02;
  };

  void SetUp() override { install_tools(Capture{}); }

  void install_tools(const Capture& capture) {
    // Records the command line, the standard streams and the process id
    // (last, so that the others exist once it does), then runs `then`.
    auto script = [&](const std::string& name, const std::string& then) {
      std::string text = R"(w='WORK'
printf '%s\n' "$0" "$@" > "$w/NAME.argv.new"
fds=$(for n in 0 1 2; do readlink /proc/$$/fd/$n; done)
printf '%s\n' "$fds" > "$w/NAME.fds"
mv "$w/NAME.argv.new" "$w/NAME.argv"
echo $$ > "$w/NAME.pid.new" && mv "$w/NAME.pid.new" "$w/NAME.pid"
)" + then;
      replace_all(text, "NAME", name);
      replace_all(text, "WORK", work_.path().string());
      return text;
    };
    FixtureTools::write("arecord", script("arecord", R"(exec /usr/bin/python3 "$w/generate.py")"));
    FixtureTools::write("aplay",
                        script("aplay", R"(if [ -e "$w/stall" ]; then exec /bin/sleep 600; fi
exec /bin/cat > "$w/aplay.out")"));
    std::ostringstream py;
    py << "import os, time\n"
       << "frame = (" << capture.value << ").to_bytes(2, 'little', signed=True) * 960\n"
       << "period = " << capture.period_s << "\n"
       << "due = time.monotonic()\n"
       << "while True:\n"
       << "    os.write(1, frame)\n"
       << "    due += period\n"
       << "    time.sleep(max(0.0, due - time.monotonic()))\n";
    test_support::write_file(work_ / "generate.py", py.str());
  }

  void start() {
    auto started = Audio::start_controlled({}, control_, io_.get_executor());
    ASSERT_TRUE(started.ok()) << started.message();
    audio_.emplace(std::move(*started));
  }

  void TearDown() override {
    audio_.reset();
    EXPECT_TRUE(no_child_processes()) << "every tool killed and reaped";
  }

  pid_t pid_of(const std::string& tool) {
    const fs::path file = work_ / (tool + ".pid");
    if (!wait_until([&] { return fs::exists(file); })) return -1;
    return std::stoi(test_support::read_file(file));
  }

  std::vector<std::uint8_t> played() {
    const auto text = test_support::read_file(work_ / "aplay.out");
    return {text.begin(), text.end()};
  }

  // Waits until the playback tool has received at least `bytes` bytes.
  bool played_at_least(std::size_t bytes) {
    return wait_until([&] {
      return fs::exists(work_ / "aplay.out") && fs::file_size(work_ / "aplay.out") >= bytes;
    });
  }

  test_support::TempDir work_;
  asio::io_context io_;
  std::shared_ptr<Control> control_ = Control::create();
  std::optional<Audio> audio_;
};

TEST_F(AudioEngineTest, StartsBothToolsWithTheirExactCommandLinesAndStreams) {
  start();
  ASSERT_GT(pid_of("arecord"), 0);
  ASSERT_GT(pid_of("aplay"), 0);
  const std::vector<std::string> args = {"-q",
                                         "-D",
                                         "pipewire",
                                         "-t",
                                         "raw",
                                         "-f",
                                         "S16_LE",
                                         "-r",
                                         "48000",
                                         "-c",
                                         "1",
                                         "--buffer-time=20000",
                                         "--period-time=5000"};
  struct Case {
    std::string tool;
    std::string in, out, err;  // what each standard stream is
  };
  const Case cases[] = {
      {"arecord", "/dev/null", "pipe", "/dev/null"},
      {"aplay", "pipe", "/dev/null", "/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    std::vector<std::string> expected{(FixtureTools::dir() / c.tool).string()};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(lines(work_ / (c.tool + ".argv")), expected);
    auto fds = lines(work_ / (c.tool + ".fds"));
    ASSERT_EQ(fds.size(), 3u);
    const std::string wanted[] = {c.in, c.out, c.err};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fds[i].substr(0, wanted[i].size()), wanted[i]) << i;
  }
  EXPECT_EQ(audio_tool_argv(true).size(), 14u);
}

TEST_F(AudioEngineTest, StartFailures) {
  enum class Break { stop_first, no_arecord, arecord_not_executable, no_aplay };
  struct Case {
    const char* name;
    Break broken;
    std::string error;
    bool capture_started;
  };
  const Case cases[] = {
      {"the call stopped before the start", Break::stop_first, "Audio start cancelled", false},
      {"no capture tool", Break::no_arecord, "Microphone start: No such file or directory", false},
      {"capture tool not executable", Break::arecord_not_executable,
       "Microphone start: Permission denied", false},
      {"no playback tool", Break::no_aplay, "Headphone start: No such file or directory", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_tools(Capture{});
    fs::remove(work_ / "arecord.argv");
    auto control = Control::create();
    switch (c.broken) {
      case Break::stop_first:
        control->stop();
        break;
      case Break::no_arecord:
        FixtureTools::remove("arecord");
        break;
      case Break::arecord_not_executable:
        fs::permissions(FixtureTools::dir() / "arecord", fs::perms(0644));
        break;
      case Break::no_aplay:
        FixtureTools::remove("aplay");
        break;
    }
    auto started = Audio::start_controlled({}, control, io_.get_executor());
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.message(), c.error);
    EXPECT_TRUE(no_child_processes()) << "whatever was started is killed and reaped";
    if (!c.capture_started) {
      EXPECT_FALSE(fs::exists(work_ / "arecord.argv"));
    }
    EXPECT_FALSE(fs::exists(work_ / "aplay.argv"));
    EXPECT_EQ(control->read() & call_privacy::stopped_bit,
              c.broken == Break::stop_first ? call_privacy::stopped_bit : 0)
        << "a failed start leaves the call's word alone";
  }
}

TEST_F(AudioEngineTest, CapturedFramesReachTheSendTaskOnce) {
  install_tools(Capture{4096, 0.02});
  start();
  auto receiver = audio_->take_capture();
  ASSERT_TRUE(receiver);
  EXPECT_FALSE(audio_->take_capture()) << "the receiving end is handed out once";

  // The send task awaits frames on its runtime.
  auto awaited = asio::co_spawn(io_, receiver->receive(), asio::use_future);
  io_.run();
  auto frame = awaited.get();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->stamp, 0u);
  ASSERT_EQ(frame->samples.size(), 960u);
  for (float s : frame->samples) ASSERT_EQ(s, 0.125f);

  audio_.reset();
  EXPECT_TRUE(wait_until([&] {
    return std::holds_alternative<platform::Closed>(receiver->try_receive());
  })) << "the queue ends with the engine";
  io_.restart();
  auto after = asio::co_spawn(io_, receiver->receive(), asio::use_future);
  io_.run();
  EXPECT_EQ(after.get(), std::nullopt);
}

TEST_F(AudioEngineTest, PlaysSilentBlocksWhenNothingIsReceived) {
  const auto started = std::chrono::steady_clock::now();
  start();
  ASSERT_TRUE(played_at_least(10 * 1920));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  auto bytes = played();
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }));
  EXPECT_LE(bytes.size() / 1920, static_cast<std::size_t>(elapsed / 20ms) + 1)
      << "one 960-sample block per 20 ms wait";
}

// The capture tool delivers full-scale samples (32767) twice as fast as real
// time, so the sidetone buffer is always full; received lists of 0.5 and 0.9
// are played.
TEST_F(AudioEngineTest, SidetoneMixesTheUsersVoiceAtItsLevel) {
  struct Case {
    const char* name;
    std::uint8_t level;
    std::set<std::int16_t> allowed;  // every sample played
    std::set<std::int16_t> required;
  };
  // With the buffer momentarily empty a sample is played unmixed:
  // 0 (silence), 16383 (0.5), 29490 (0.9). Mixed at 30 %: 9829, 26213, and
  // 32767 (0.9 + 0.3 clamped at 1.0).
  const Case cases[] = {
      {"off: the received audio exactly", 0, {0, 16383, 29490}, {16383, 29490}},
      {"30 %", 30, {0, 9829, 16383, 26213, 29490, 32767}, {26213, 32767}},
      {"above 30 % counts as 30 %", 100, {0, 9829, 16383, 26213, 29490, 32767}, {26213, 32767}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSidetone sidetone(c.level);
    fs::remove(work_ / "aplay.out");
    install_tools(Capture{32767, 0.01});
    control_ = Control::create();
    start();
    ASSERT_TRUE(played_at_least(5 * 1920));
    auto playback = audio_->playback();
    std::set<std::int16_t> heard;
    // A list that comes right after a block has used up the buffer plays
    // unmixed; so lists go one at a time, a block or two of silence apart.
    for (int round = 0; round < 100; ++round) {
      for (float x : {0.5f, 0.9f}) {
        const auto before = played().size();
        ASSERT_TRUE(playback.try_send(std::vector<float>(960, x)));
        ASSERT_TRUE(played_at_least(before + 3 * 1920));
      }
      auto samples = pcm_samples(played());
      heard = std::set<std::int16_t>(samples.begin(), samples.end());
      if (std::includes(heard.begin(), heard.end(), c.required.begin(), c.required.end())) break;
    }
    EXPECT_TRUE(std::includes(heard.begin(), heard.end(), c.required.begin(), c.required.end()))
        << ::testing::PrintToString(heard);
    audio_.reset();
    auto samples = pcm_samples(played());
    heard = std::set<std::int16_t>(samples.begin(), samples.end());
    EXPECT_TRUE(std::includes(c.allowed.begin(), c.allowed.end(), heard.begin(), heard.end()))
        << ::testing::PrintToString(heard);
  }
}

TEST_F(AudioEngineTest, SidetoneOffPlaysTheReceivedAudioByteForByte) {
  install_tools(Capture{32767, 0.01});
  start();
  std::vector<float> ramp(512);
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = (static_cast<float>(i) - 256.0f) / 256.0f;  // -1.0 ... 0.996
    const auto v = static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::trunc(static_cast<double>(ramp[i]) * 32767.0)));
    expected.push_back(static_cast<std::uint8_t>(v & 0xff));
    expected.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  ASSERT_TRUE(audio_->playback().try_send(ramp));
  ASSERT_TRUE(wait_until([&] {
    auto bytes = played();
    return std::search(bytes.begin(), bytes.end(), expected.begin(), expected.end()) != bytes.end();
  }));
}

TEST_F(AudioEngineTest, AKilledCaptureToolIsReportedWhilePlaybackGoesOn) {
  start();
  auto receiver = audio_->take_capture();
  const pid_t arecord = pid_of("arecord"), aplay = pid_of("aplay");
  ASSERT_GT(arecord, 0);
  std::atomic<int> told{0};
  audio_->watch_error([&] { ++told; });  // how the call learns of it
  ASSERT_TRUE(played_at_least(1920));
  ASSERT_EQ(::kill(arecord, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return audio_->error().has_value(); }));
  EXPECT_EQ(audio_->error(), std::optional<std::string>(capture_stopped_text));
  EXPECT_EQ(told.load(), 1);
  EXPECT_TRUE(wait_until([&] {
    return std::holds_alternative<platform::Closed>(receiver->try_receive());
  })) << "the send task sees the capture queue end";

  const auto size_then = played().size();
  EXPECT_TRUE(played_at_least(size_then + 5 * 1920)) << "playback keeps running";
  EXPECT_TRUE(alive(aplay));
  EXPECT_EQ(audio_->error(), std::optional<std::string>(capture_stopped_text));
  // A watch that comes after the failure is told at once; the first text stays.
  audio_->watch_error([&] { ++told; });
  EXPECT_EQ(told.load(), 2);
  audio_->watch_error({});
}

// Releasing the engine: the stopped bit first, then the capture tool, then the
// playback tool. A watcher holds a process descriptor of each tool, sees which
// one ends first, and what the control word was by then. The playback tool
// here never reads and never ends by itself (a real one would end at the end
// of its input, which the stopped playback thread closes).
TEST_F(AudioEngineTest, ReleaseStopsTheCallThenKillsCaptureThenPlayback) {
  test_support::write_file(work_ / "stall", "");
  start();
  const pid_t arecord = pid_of("arecord"), aplay = pid_of("aplay");
  ASSERT_GT(arecord, 0);
  ASSERT_GT(aplay, 0);
  platform::UniqueFd capture_process(process_descriptor(arecord));
  platform::UniqueFd playback_process(process_descriptor(aplay));
  ASSERT_TRUE(capture_process.valid() && playback_process.valid());
  auto receiver = audio_->take_capture();
  ASSERT_TRUE(wait_until([&] {
    return std::holds_alternative<call_privacy::CapturedFrame>(receiver->try_receive());
  }));
  auto slot = audio_->error_slot();

  pollfd fds[2] = {{capture_process.get(), POLLIN, 0}, {playback_process.get(), POLLIN, 0}};
  int polled = 0;
  call_privacy::Word word_then = 0;
  TestThread watcher([&] {
    while ((polled = ::poll(fds, 2, 20000)) < 0 && errno == EINTR) {
    }
    word_then = control_->read();
  });
  EXPECT_FALSE(call_privacy::is_stopped(control_->read()));
  audio_.reset();
  ASSERT_TRUE(watcher.ended_within());
  watcher.join();
  EXPECT_TRUE(call_privacy::is_stopped(word_then)) << "stopped before any tool died";
  // Seeing both at once (the watcher woke late) says nothing about the order.
  EXPECT_TRUE(fds[0].revents & POLLIN) << "the capture tool dies first; poll " << polled
                                       << ", events " << fds[0].revents << " " << fds[1].revents;
  EXPECT_EQ(slot->read(), std::nullopt) << "the kills after the stop are not failures";
}

TEST_F(AudioEngineTest, ReleaseUnblocksAPlaybackThreadStuckOnAFullPipe) {
  test_support::write_file(work_ / "stall", "");
  start();
  const pid_t aplay = pid_of("aplay");
  ASSERT_GT(aplay, 0);
  // The tool never reads: send audio until the next block no longer fits its
  // pipe (silence alone stops at one block).
  const std::string input = "/proc/" + std::to_string(aplay) + "/fd/0";
  auto playback = audio_->playback();
  ASSERT_TRUE(wait_until([&] {
    (void)playback.try_send(std::vector<float>(960, 0.25f));
    platform::UniqueFd probe(::open(input.c_str(), O_RDONLY | O_NONBLOCK));
    if (!probe.valid()) return false;
    return pipe_full_for_blocks(probe.get());
  }));
  auto slot = audio_->error_slot();
  TestThread release([&] { audio_.reset(); });
  ASSERT_TRUE(release.ended_within()) << "the kill unblocks the write";
  release.join();
  EXPECT_EQ(slot->read(), std::nullopt);
  EXPECT_TRUE(call_privacy::is_stopped(control_->read()));
}

}  // namespace
}  // namespace voice_audio
