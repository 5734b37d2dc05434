// An echoing microphone: whatever a PipeWire session's speaker sink plays is
// played again, `delay` seconds later, into the sink that feeds its
// microphone (PipeWireDevices::microphone_feed), with the real `pw-loopback`.
// A device with this microphone sends back what it hears. Stopped when
// destroyed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"

namespace test_support {

class EchoLoop {
 public:
  EchoLoop(const std::filesystem::path& runtime_dir, const std::string& speaker_sink,
           const std::string& feed_sink, double delay_seconds);
  EchoLoop(const EchoLoop&) = delete;
  EchoLoop& operator=(const EchoLoop&) = delete;

  // Empty when running; otherwise why not.
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
  std::optional<platform::Child> loop_;
};

}  // namespace test_support
