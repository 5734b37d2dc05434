// A private PipeWire session (tests/support/with-pipewire.sh) for the length of
// a test or a suite. While it lives, the tools this process starts (wpctl,
// pw-play, arecord, ...) reach that session: XDG_RUNTIME_DIR points at it.
// Construct it before starting threads: it changes the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"
#include "support/scoped_env.hpp"

namespace test_support {

struct PipeWireDevices {
  // Null sinks, node name and description, made in this order; the first is
  // the default sink. An empty description makes a sink without one.
  std::vector<std::pair<std::string, std::string>> sinks;
  // Silent null sources, the same way.
  std::vector<std::pair<std::string, std::string>> sources;
  // A microphone carrying whatever is played to the sink of this name (its
  // source is "<name>.source", the default source); none when empty.
  std::string microphone_feed;
};

std::filesystem::path with_pipewire_script();

class PipeWireSession {
 public:
  explicit PipeWireSession(const PipeWireDevices& devices);
  ~PipeWireSession();  // ends the session and waits for its tools to go
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  // Empty when the session is up; otherwise why not.
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }

 private:
  std::optional<platform::Child> child_;
  std::filesystem::path runtime_dir_;
  std::string failure_;
  ScopedEnv env_;
};

}  // namespace test_support
