// Runs the real back end (the test executable) as a child with its own
// environment, feeds it command lines and reads its event lines.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/process.hpp"

namespace test_support {

using namespace std::chrono_literals;

std::filesystem::path backend_executable();
std::filesystem::path tests_source_dir();
// scripts/with-keyring.sh: a private D-Bus session with an unlocked
// gnome-keyring around the command.
std::filesystem::path with_keyring_script();

// A minimal environment: PATH, HOME and XDG_DATA_HOME below `home`, plus the
// test run's sanitizer options and QUORBIT_TEST_RUN when they are set.
std::vector<std::string> backend_env(const std::filesystem::path& home);

class BackendProcess {
 public:
  // Starts argv (by default the back end inside with-keyring.sh) with env.
  BackendProcess(std::vector<std::string> env, bool with_keyring = true);
  BackendProcess(std::vector<std::string> argv, std::vector<std::string> env);
  ~BackendProcess();

  void send(const std::string& line);         // adds the line feed
  void send_raw(const std::string& bytes);
  void close_input();
  // Stops reading the back end's output, as a front end that went away would.
  void close_output() { child_.output().reset(); }

  // The next complete output line, or none when the deadline passes or
  // output ended.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout = 10s);
  // The next event line, parsed.
  std::optional<platform::json> next_event(std::chrono::milliseconds timeout = 10s);
  // Skips events until one satisfies `match`.
  std::optional<platform::json> wait_for(const std::function<bool(const platform::json&)>& match,
                                         std::chrono::milliseconds timeout = 10s);
  std::optional<platform::json> wait_for_event(const std::string& name,
                                               std::chrono::milliseconds timeout = 10s);
  // Waits for the process to exit.
  std::optional<platform::ExitStatus> wait_exit(std::chrono::milliseconds timeout = 10s);
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // The process started: the wrapper script when there is one.
  pid_t pid() const { return child_.pid(); }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  platform::Child child_;
  std::string buffer_;
  bool output_ended_ = false;
  std::vector<std::string> lines_;
};

}  // namespace test_support
