// Runs one call's audio engine (capture, playback, sidetone at 30 %) for a
// fixed time, with a task awaiting captured frames and a task handing over a
// received 20 ms list every 20 ms, and prints what it cost the process: CPU
// time and wake-ups (context switches) per second of engine run, and what
// the device streams showed (graph quantum, real-time data thread, capture
// overruns, playback underruns).
//
//   bench_voice_audio_engine [SECONDS]
//
// Runs on a private PipeWire session (tests/support/with-pipewire.sh) whose
// microphone hears a tone.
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
#include <thread>

#include "call_privacy/control.hpp"
#include "platform/flags.hpp"
#include "support/pipewire_session.hpp"
#include "support/tone_feeder.hpp"
#include "voice_audio/engine/audio.hpp"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Totals since the process started, so a single reading says little; main takes two and reports
// the difference.
struct Usage {
  double cpu_s;
  long voluntary, involuntary;
};

// With RUSAGE_SELF the totals cover all threads of this process, so the two tasks and the tone
// synthesis are part of the reported cost. A voluntary switch is a thread blocking to wait, an
// involuntary one is the scheduler preempting it.
Usage usage(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw, u.ru_nivcsw};
}

// Ends when receive() yields an empty result. The receiver is taken by value so that the coroutine
// owns it across suspensions, while the counter is a reference and has to outlive the task.
asio::awaitable<void> send_task(voice_audio::CaptureReceiver receiver, std::atomic<long>& frames) {
  while (auto frame = co_await receiver.receive()) frames.fetch_add(1);
}

asio::awaitable<void> receive_task(voice_audio::PlaybackSender playback, std::atomic<bool>& running,
                                   std::atomic<long>& lists) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // 960 samples are 20 ms at 48000 Hz, matching the step added to the deadline below.
  std::vector<float> list(960);
  // Carried over from list to list, so the sine continues without a jump at the borders.
  std::size_t phase = 0;
  auto due = clock_type::now();
  while (running.load()) {
    for (float& s : list)
      s = 0.25f * float(std::sin(2 * std::numbers::pi * 440.0 * double(phase++) / 48000.0));
    // Only lists that playback accepted are counted; a refused one is dropped and the pace stays
    // the same.
    if (playback.try_send(list)) lists.fetch_add(1);
    // The deadline advances from the previous deadline, not from now, so lateness does not add up:
    // after waking 3 ms late the next wait is about 17 ms.
    due += 20ms;
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  // atof gives 0 for text that is not a number, so such an argument also ends up as 10 seconds.
  if (seconds <= 0.0) seconds = 10.0;

  test_support::PipeWireSession session(
      test_support::PipeWireDevices{.sinks = {{"bench-speakers", "Bench Speakers"}},
                                    .microphone_feed = "bench-mic"});
  if (!session.failure().empty()) {
    std::fprintf(stderr, "no PipeWire session: %s\n", session.failure().c_str());
    return 1;
  }
  test_support::ToneFeeder tone(session.runtime_dir(), "bench-mic", 1000);
  if (!tone.failure().empty()) {
    std::fprintf(stderr, "no tone for the microphone: %s\n", tone.failure().c_str());
    return 1;
  }

  // The report below spells out 30 % as fixed text, so change both together.
  platform::SIDETONE.store(30);
  asio::io_context io;
  // Without the guard, run() could find nothing to do and return before the tasks are spawned.
  auto work = asio::make_work_guard(io);
  std::thread runtime([&] { io.run(); });

  auto control = call_privacy::Control::create();
  auto audio = voice_audio::Audio::start_controlled(control, io.get_executor());
  if (!audio) {
    std::fprintf(stderr, "engine start failed: %s\n", audio.message().c_str());
    // The thread has to be joined before returning, as destroying a joinable std::thread
    // terminates the program.
    work.reset();
    io.stop();
    runtime.join();
    return 1;
  }
  std::atomic<long> frames{0}, lists{0};
  std::atomic<bool> running{true};
  asio::co_spawn(io, send_task(std::move(*audio->take_capture()), frames), asio::detached);
  asio::co_spawn(io, receive_task(audio->playback(), running, lists), asio::detached);

  std::this_thread::sleep_for(500ms);  // let both streams settle before measuring
  // The counters keep running from the start, so these baselines take the settling time out of the
  // rates.
  const long frames_before = frames.load(), lists_before = lists.load();
  const Usage before = usage(RUSAGE_SELF);
  const auto started = clock_type::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const Usage after = usage(RUSAGE_SELF);
  // Rates divide by the time measured, since sleep_for may last longer than asked.
  const double elapsed = std::chrono::duration<double>(clock_type::now() - started).count();
  const long frames_seen = frames.load() - frames_before, lists_sent = lists.load() - lists_before;

  running.store(false);
  // Error and figures are read before the engine is moved into the scoped local and destroyed.
  const auto error = audio->error();
  const auto figures = audio->figures();
  { auto released = std::move(*audio); }
  // No stop() here: join waits for the io_context to run out of work, which includes the playback
  // task noticing the cleared flag at its next tick.
  work.reset();
  runtime.join();

  const double cpu = after.cpu_s - before.cpu_s;
  const long voluntary = after.voluntary - before.voluntary;
  const long involuntary = after.involuntary - before.involuntary;
  std::printf("voice_audio_engine: real PipeWire (private session), %.1f s measured, sidetone 30 %%\n",
              elapsed);
  // For example, 0.05 s of CPU over 10 s prints 5.00 ms per second and 0.50 %; several busy
  // threads can exceed 100 %.
  std::printf("  process CPU time:   %.2f ms per second of engine run (%.2f %% of one core)\n",
              1000.0 * cpu / elapsed, 100.0 * cpu / elapsed);
  std::printf("  process wake-ups:   %.1f per second (voluntary %.1f, involuntary %.1f)\n",
              double(voluntary + involuntary) / elapsed, double(voluntary) / elapsed,
              double(involuntary) / elapsed);
  std::printf("  frames captured:    %.1f per second; lists handed to playback: %.1f per second\n",
              double(frames_seen) / elapsed, double(lists_sent) / elapsed);
  std::printf("  graph quantum:      %u samples (%.2f ms); data thread real-time: %s\n",
              figures.quantum_samples, 1000.0 * figures.quantum_samples / 48000.0,
              figures.real_time ? "yes" : "no");
  // No baseline is subtracted here, so these counts include the settling time.
  std::printf("  capture overruns:   %llu; playback underruns: %llu (whole run)\n",
              static_cast<unsigned long long>(figures.capture_overruns),
              static_cast<unsigned long long>(figures.playback_underruns));
  // An engine error is printed but the exit status stays 0; 1 is returned only for a failed setup.
  if (error) std::printf("  engine error: %s\n", error->c_str());
  return 0;
}
