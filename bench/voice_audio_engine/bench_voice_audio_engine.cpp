// Runs one call's audio engine (capture, playback, sidetone at 30 %) for a
// fixed time, with a task awaiting captured frames and a task handing over a
// received 20 ms list every 20 ms, and prints what it cost the process: CPU
// time and wake-ups (context switches) per second of engine run.
//
//   bench_voice_audio_engine [SECONDS] [--fixture]
//
// Uses the real arecord/aplay in a private PipeWire session
// (tests/support/with-pipewire.sh); with --fixture, or when that session
// cannot start, fixture tools that produce and swallow audio in real time.
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>

#include "call_privacy/control.hpp"
#include "platform/flags.hpp"
#include "support/pipewire_session.hpp"
#include "support/temp_dir.hpp"
#include "voice_audio/engine/audio.hpp"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Holds running totals since the process began, with user and system time added together, so only
// the difference between two readings means anything.
struct Usage {
  double cpu_s;
  long voluntary, involuntary;
};

// RUSAGE_SELF covers all threads of this process but not the tools it starts; RUSAGE_CHILDREN
// counts a child only once it has ended and been waited for.
Usage usage(int who) {
  rusage u{};
  ::getrusage(who, &u);
  // Joins whole seconds and microseconds: 2 s and 500000 us give 2.5.
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw, u.ru_nivcsw};
}

// Real-time fixture tools: arecord writes a 1 kHz tone, 20 ms per 20 ms;
// aplay reads and discards.
void install_fixture_tools(const test_support::TempDir& dir) {
  // One frame is 960 samples of 2 bytes, 20 ms at 48 kHz. It holds exactly 20 periods of the tone,
  // so repeating it leaves no jump. The due time advances by a fixed step, so a late wake-up
  // shortens the next sleep instead of slowing the stream.
  test_support::write_file(dir / "generate.py",
                           "import math, os, time\n"
                           "frame = b''.join(int(8000 * math.sin(2 * math.pi * 1000 * i / 48000))"
                           ".to_bytes(2, 'little', signed=True) for i in range(960))\n"
                           "due = time.monotonic()\n"
                           "while True:\n"
                           "    os.write(1, frame)\n"
                           "    due += 0.02\n"
                           "    time.sleep(max(0.0, due - time.monotonic()))\n");
  // With exec the shell is replaced, so the started process is the interpreter itself and no shell
  // stays in between.
  test_support::write_script(dir / "arecord",
                             "exec /usr/bin/python3 '" + (dir / "generate.py").string() + "'\n");
  test_support::write_script(dir / "aplay", "exec /bin/cat > /dev/null\n");
  ::setenv("QUORBIT_TOOL_DIR", dir.path().c_str(), 1);
}

// Owns the receiver for as long as the coroutine lives, and ends when receive() yields no frame.
// The counter is a reference, so it must outlive the task.
asio::awaitable<void> send_task(voice_audio::CaptureReceiver receiver, std::atomic<long>& frames) {
  while (auto frame = co_await receiver.receive()) frames.fetch_add(1);
}

// Both references point at locals of main, which joins the runtime thread before they go away.
asio::awaitable<void> receive_task(voice_audio::PlaybackSender playback, std::atomic<bool>& running,
                                   std::atomic<long>& lists) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::vector<float> list(960);
  // Runs on across lists: 20 ms of 440 Hz is 8.8 periods, so restarting at zero for each list
  // would break the tone.
  std::size_t phase = 0;
  auto due = clock_type::now();
  // Checked once per list, so the task ends at the first wake-up after the flag clears, normally
  // within 20 ms.
  while (running.load()) {
    for (float& s : list)
      s = 0.25f * float(std::sin(2 * std::numbers::pi * 440.0 * double(phase++) / 48000.0));
    // A refused list is dropped and not counted; there is no retry.
    if (playback.try_send(list)) lists.fetch_add(1);
    // Stepping an absolute deadline keeps the average rate at 50 lists a second even when one
    // wake-up is late.
    due += 20ms;
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  bool fixture = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fixture")
      fixture = true;
    else
      seconds = std::atof(argv[i]);
  }
  // atof gives 0 for text that is not a number, so such an argument also falls back to ten
  // seconds.
  if (seconds <= 0.0) seconds = 10.0;

  std::optional<test_support::PipeWireSession> session;
  std::optional<test_support::TempDir> tools;
  std::string mode = "fixture tools";
  if (!fixture) {
    session.emplace(test_support::PipeWireDevices{.sinks = {{"bench-speakers", "Bench Speakers"}},
                                                  .microphone_feed = "bench-mic"});
    if (session->failure().empty()) {
      mode = "real PipeWire (private session)";
    } else {
      std::fprintf(stderr, "no PipeWire session (%s): using fixture tools\n",
                   session->failure().c_str());
      // Emptying the optional makes the next block install the fixture tools, just as --fixture
      // does.
      session.reset();
    }
  }
  if (!session) {
    tools.emplace();
    install_fixture_tools(*tools);
  }

  platform::SIDETONE.store(30);
  asio::io_context io;
  // The thread starts before any task is spawned; without this guard run() could find no work and
  // return at once.
  auto work = asio::make_work_guard(io);
  std::thread runtime([&] { io.run(); });

  auto control = call_privacy::Control::create();
  auto audio = voice_audio::Audio::start_controlled({}, control, io.get_executor());
  if (!audio) {
    std::fprintf(stderr, "engine start failed: %s\n", audio.message().c_str());
    // The thread must be joined on this path too, since destroying a joinable std::thread
    // terminates the process.
    work.reset();
    io.stop();
    runtime.join();
    return 1;
  }
  // Atomic because the runtime thread updates the counters while this thread reads them.
  std::atomic<long> frames{0}, lists{0};
  std::atomic<bool> running{true};
  asio::co_spawn(io, send_task(std::move(*audio->take_capture()), frames), asio::detached);
  asio::co_spawn(io, receive_task(audio->playback(), running, lists), asio::detached);

  std::this_thread::sleep_for(500ms);  // let both tools settle before measuring
  // Baselines, so what happened while settling stays out of the rates.
  const long frames_before = frames.load(), lists_before = lists.load();
  const Usage before = usage(RUSAGE_SELF);
  const auto started = clock_type::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Usage after = usage(RUSAGE_SELF);
  const double elapsed = std::chrono::duration<double>(clock_type::now() - started).count();
  const long frames_seen = frames.load() - frames_before, lists_sent = lists.load() - lists_before;

  // Read before the engine is released: tools reaped during the release then show up in the
  // difference with the CPU time of their whole run, settling included.
  const Usage tools_before = usage(RUSAGE_CHILDREN);
  running.store(false);
  // Must be read before the engine is moved out and destroyed in the next statement.
  const auto error = audio->error();
  { auto released = std::move(*audio); }
  const Usage tools_after = usage(RUSAGE_CHILDREN);
  // Without the guard, run() returns once both tasks have finished, so the flag and the release
  // have to come first or the join could wait forever.
  work.reset();
  runtime.join();

  const double cpu = after.cpu_s - before.cpu_s;
  const long voluntary = after.voluntary - before.voluntary;
  const long involuntary = after.involuntary - before.involuntary;
  std::printf("voice_audio_engine: %s, %.1f s measured, sidetone 30 %%\n", mode.c_str(), elapsed);
  // For example, 0.05 s of CPU over 10 s prints as 5.00 ms per second and 0.50 % of a core.
  std::printf("  process CPU time:   %.2f ms per second of engine run (%.2f %% of one core)\n",
              1000.0 * cpu / elapsed, 100.0 * cpu / elapsed);
  std::printf("  process wake-ups:   %.1f per second (voluntary %.1f, involuntary %.1f)\n",
              double(voluntary + involuntary) / elapsed, double(voluntary) / elapsed,
              double(involuntary) / elapsed);
  std::printf("  frames captured:    %.1f per second; lists handed to playback: %.1f per second\n",
              double(frames_seen) / elapsed, double(lists_sent) / elapsed);
  std::printf("  tools (arecord + aplay), whole run: %.2f s CPU\n",
              tools_after.cpu_s - tools_before.cpu_s);
  if (error) std::printf("  engine error: %s\n", error->c_str());
  return 0;
}
