/*
 * Starts the echo path helper, waits for its ready line, makes its source the session default and
 * polls until that has taken effect. A step that fails records its reason in failure_ and ends the
 * constructor without throwing, so the caller has to check failure() before relying on the source.
 */
#include "support/acoustic_echo.hpp"

#include <chrono>
#include <thread>

#include "support/pipewire_session.hpp"

namespace test_support {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

AcousticEcho::AcousticEcho(const std::filesystem::path& runtime_dir, const std::string& speaker_sink,
                           const std::string& source_name, double tone_hz, double delay_seconds,
                           double gain) {
  // The helper takes its delay in milliseconds: 0.05 seconds is passed as "50.000000".
  auto child = platform::Child::spawn(
      with_audio_priority({QUORBIT_ECHO_PATH_EXE, speaker_sink, source_name,
                           std::to_string(tone_hz), std::to_string(delay_seconds * 1000),
                           std::to_string(gain)}),
      platform::Stream::null, platform::Stream::pipe, platform::Stream::inherit,
      environment_for_session(runtime_dir));
  if (!child) {
    failure_ = "cannot start quorbit-echo-path: " + child.message();
    return;
  }
  child_.emplace(std::move(*child));
  const std::string ready =
      read_line(child_->output().get(), Clock::now() + std::chrono::seconds(10))
          .value_or("");
  if (ready.rfind("ready ", 0) != 0) {
    failure_ = "quorbit-echo-path did not make its source";
    return;
  }
  // Dropping the six characters of "ready " leaves the id for wpctl: "ready 57" gives "57".
  if (!run_in_session(runtime_dir, {"/usr/bin/wpctl", "set-default", ready.substr(6)})) {
    failure_ = "wpctl could not make the echo path's source the default";
    return;
  }
  // Success from set-default is not taken as proof, so the default source is inspected until it
  // carries the expected name.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    auto inspected = run_in_session(runtime_dir, {"/usr/bin/wpctl", "inspect", "@DEFAULT_AUDIO_SOURCE@"});
    if (inspected && inspected->find("node.name = \"" + source_name + "\"") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  failure_ = "the echo path's source did not become the default source";
}

}  // namespace test_support
