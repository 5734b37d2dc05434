/*
 * Starts the capture tool, polls its pipe in short cycles and feeds what arrives into Levels. A
 * cycle checks for cancellation and timeout, reads a bounded amount, then sleeps so that other
 * coroutines can run. Success needs both the end of the stream and a successful exit; comparing
 * the sample count with the expected one is left to the caller.
 */
#include "microphone_test/measure.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/flags.hpp"
#include "platform/process.hpp"
#include "platform/runtime.hpp"
#include "voice_audio/tools.hpp"

namespace microphone_test {

using Clock = std::chrono::steady_clock;
using platform::error;

namespace {

platform::Status make_non_blocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the current ones are fetched and kept.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return error("Microphone pipe setup failed: " + platform::os_error_text(errno));
  }
  return {};
}

}  // namespace

asio::awaitable<platform::Result<Levels>> measure(std::vector<std::string> command,
                                                  std::function<bool()> cancelled,
                                                  Clock::duration deadline) {
  // Every way out of here drops `capture`: the tool is killed and reaped.
  auto capture = platform::Child::spawn(command, platform::Stream::null, platform::Stream::pipe,
                                        platform::Stream::null);
  if (!capture) co_return error("Microphone capture could not start: " + capture.message());
  if (!capture->output().valid()) co_return error("Microphone capture pipe missing.");
  const int fd = capture->output().get();
  if (auto ready = make_non_blocking(fd); !ready) co_return ready.error();

  // Fixed once, so a tool that keeps trickling data cannot extend its time.
  const auto give_up_at = Clock::now() + deadline;
  Levels levels;
  bool end_of_stream = false;
  unsigned char buffer[read_buffer_bytes];
  for (;;) {
    if (cancelled()) co_return error("Microphone test cancelled; capture was stopped.");
    if (Clock::now() >= give_up_at) co_return error("Microphone capture timed out; capture was stopped.");

    // At most 16 reads of 8192 bytes, 128 KiB, happen per cycle; without the cap a tool that
    // writes nonstop could hold off the two checks above.
    for (int attempt = 0; attempt < reads_per_cycle && !end_of_stream; ++attempt) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        co_return error("Microphone capture read failed: " + platform::os_error_text(errno));
      }
      if (n == 0) {
        end_of_stream = true;
        break;
      }
      levels.add(buffer, static_cast<std::size_t>(n));
      // Tested after each read, so the total can pass the ceiling by at most one buffer, 4096
      // samples.
      if (levels.samples > sample_ceiling) {
        co_return error("Microphone returned more audio than expected; capture was stopped.");
      }
    }

    if (end_of_stream) {
      // A closed pipe does not prove that the process has exited. Without a status yet, the loop
      // sleeps and asks again, still subject to cancellation and the deadline.
      if (auto status = capture->try_wait()) {
        if (!status->success()) {
          co_return error("Microphone capture exited with " + voice_audio::exit_status_text(*status) +
                          ". Check Ubuntu Sound input and the PipeWire ALSA device.");
        }
        co_return levels;
      }
    }
    co_await platform::sleep_for(cycle_pause);
  }
}

asio::awaitable<platform::Result<Levels>> run() {
  co_return co_await measure(voice_audio::microphone_test_command(),
                             [] { return platform::quitting(); });
}

}  // namespace microphone_test
