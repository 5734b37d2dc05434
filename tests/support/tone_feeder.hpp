// A known signal for a test microphone: a sine made with sox (48 kHz mono,
// half scale) and played with the real `pw-play --target FEED` into the
// microphone feed sink of a PipeWireSession (PipeWireDevices::microphone_feed),
// so that whatever records the session's default source hears the tone.
// Plays for `seconds` (long enough for any test) and is killed and reaped
// when destroyed.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class ToneFeeder {
 public:
  // `runtime_dir`: the PipeWire session (empty: this process's
  // XDG_RUNTIME_DIR); `feed_sink`: the sink that feeds the microphone.
  ToneFeeder(const std::filesystem::path& runtime_dir, const std::string& feed_sink, double hz,
             int seconds = 300);
  // Plays the WAV file `signal` instead, once (frequency() is then 0).
  ToneFeeder(const std::filesystem::path& runtime_dir, const std::string& feed_sink,
             const std::filesystem::path& signal);
  ToneFeeder(const ToneFeeder&) = delete;
  ToneFeeder& operator=(const ToneFeeder&) = delete;

  // Empty when playing; otherwise why not.
  const std::string& failure() const { return failure_; }
  double frequency() const { return hz_; }
  // Whether pw-play is still running.
  bool playing();
  void stop() { player_.reset(); }

 private:
  TempDir dir_;
  void play(const std::filesystem::path& runtime_dir, const std::string& feed_sink,
            const std::filesystem::path& wav);

  double hz_ = 0;
  std::string failure_;
  std::optional<platform::Child> player_;
};

}  // namespace test_support
