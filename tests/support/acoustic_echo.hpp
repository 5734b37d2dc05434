// A test microphone with a laptop's acoustic echo path, in a PipeWire
// session: the real quorbit-echo-path (tests/support/echo_path) makes a
// source carrying a tone plus the speaker sink's output `delay_seconds`
// later at `gain`, and it is made the session's default source. Killed when
// destroyed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace test_support {

class AcousticEcho {
 public:
  AcousticEcho(const std::filesystem::path& runtime_dir, const std::string& speaker_sink,
               const std::string& source_name, double tone_hz, double delay_seconds, double gain);
  AcousticEcho(const AcousticEcho&) = delete;
  AcousticEcho& operator=(const AcousticEcho&) = delete;

  // Empty when running; otherwise why not.
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
  std::optional<platform::Child> child_;
};

}  // namespace test_support
