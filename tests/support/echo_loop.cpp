/*
 * Runs one pw-loopback child that records the speaker sink's monitor and plays it, delayed, into
 * the feed sink. A failed start is reported through failure_ and leaves loop_ empty; otherwise the
 * child moves into loop_.
 */
#include "support/echo_loop.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "support/pipewire_session.hpp"

namespace test_support {

EchoLoop::EchoLoop(const std::filesystem::path& runtime_dir, const std::string& speaker_sink,
                   const std::string& feed_sink, double delay_seconds) {
  char delay[32];
  // pw-loopback takes seconds: 0.25 is passed as "0.250", and anything finer than a millisecond is
  // rounded away.
  std::snprintf(delay, sizeof delay, "%.3f", delay_seconds);
  // stream.capture.sink: record the speaker's monitor, not a source.
  const std::string capture =
      "{ stream.capture.sink=true target.object=\"" + speaker_sink + "\" node.passive=true }";
  const std::string playback = "{ target.object=\"" + feed_sink + "\" }";
  auto child = platform::Child::spawn(
      with_audio_priority({"/usr/bin/pw-loopback", "--channels", "1", "-m", "[ MONO ]", "--delay",
                           delay, "--capture-props", capture, "--playback-props", playback}),
      platform::Stream::null, platform::Stream::null, platform::Stream::inherit,
      environment_for_session(runtime_dir));
  if (!child) {
    failure_ = "cannot start pw-loopback: " + child.message();
    return;
  }
  // A loopback it cannot set up (a bad option, no session) exits at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A status means the child has already ended; none after the 300 ms wait counts as running.
  if (auto status = child->try_wait()) {
    failure_ = "pw-loopback exited at once (status " + std::to_string(status->code) + ")";
    return;
  }
  loop_.emplace(std::move(*child));
}

}  // namespace test_support
