// A private PipeWire session (tests/support/with-pipewire.sh) for the length of
// a test or a suite. By default, while it lives, the tools this process starts
// (wpctl, pw-play, ...) and its own PipeWire connections reach that session:
// XDG_RUNTIME_DIR points at it; construct it before starting threads then, as
// it changes the environment. A session made with RuntimeDir::kept leaves the
// environment alone, so that several can live side by side (one per simulated
// device); hand its runtime_dir() to whatever should use it.
#pragma once

#include <chrono>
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

// One line from `fd` (a fixture process's output), waiting at most until
// `deadline`; none if it ends or the deadline passes first.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline);

// argv run as a desktop runs its audio, as near as an unprivileged process
// gets: with a short scheduler slice (tests/support/short_slice), so that a
// busy test machine delays the fixture's own audio as little as it can.
// Every fixture process that carries or records sound starts this way.
std::vector<std::string> with_audio_priority(std::vector<std::string> argv);

// This process's environment with XDG_RUNTIME_DIR set to `runtime_dir` (left
// as it is when that is empty): for a tool that should reach one session.
std::vector<std::string> environment_for_session(const std::filesystem::path& runtime_dir);

// Runs argv (argv[0] an absolute path, e.g. /usr/bin/wpctl) against that
// session and returns its standard output; none when it did not exit 0.
std::optional<std::string> run_in_session(const std::filesystem::path& runtime_dir,
                                          const std::vector<std::string>& argv);

class PipeWireSession {
 public:
  enum class RuntimeDir { exported, kept };

  explicit PipeWireSession(const PipeWireDevices& devices,
                           RuntimeDir runtime_dir = RuntimeDir::exported);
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
