/*
 * Keeps a private PipeWire session alive through a child process and starts tools against it. The
 * constructor runs the session script around a small shell command, which prints the session's
 * runtime directory and then waits on its standard input; the destructor closes that input to end
 * it. The directory is what ties the rest together: environment_for_session() puts it in a tool's
 * environment, and run_in_session() runs the tool and collects its output.
 */
#include "support/pipewire_session.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "support/backend_process.hpp"

extern char** environ;

namespace test_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto start_timeout = 60s;
constexpr auto stop_timeout = 20s;

// Sinks {"a", "Desk"} and {"b", ""} become "a=Desk;b"; an empty list becomes an empty string.
std::string joined(const std::vector<std::pair<std::string, std::string>>& nodes) {
  std::string text;
  for (const auto& [name, description] : nodes) {
    if (!text.empty()) text += ';';
    text += description.empty() ? name : name + "=" + description;
  }
  return text;
}

}  // namespace

// Reads a byte at a time so that nothing after the newline is taken from `fd`. The time left is
// worked out anew on each pass, so an interrupted or timed-out poll just loops back to the
// deadline check. A last line without a newline is dropped.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

fs::path with_pipewire_script() { return tests_source_dir() / "support/with-pipewire.sh"; }

namespace {
// Far longer than a cycle's work, far shorter than the default slice.
constexpr const char* audio_slice_microseconds = "500";
}  // namespace

// {"/usr/bin/pw-play", "x.wav"} becomes the helper, "500", "/usr/bin/pw-play", "x.wav": the helper
// comes first, with the slice as its first argument.
std::vector<std::string> with_audio_priority(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {QUORBIT_SHORT_SLICE_EXE, audio_slice_microseconds});
  return argv;
}

std::vector<std::string> environment_for_session(const fs::path& runtime_dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // The inherited entry is left out, not merely followed by the new one, because getenv usually
    // finds the first of two duplicates. rfind(..., 0) == 0 tests for a prefix.
    if (runtime_dir.empty() || entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) env.push_back(std::move(entry));
  }
  if (!runtime_dir.empty()) env.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
  return env;
}

std::optional<std::string> run_in_session(const fs::path& runtime_dir,
                                          const std::vector<std::string>& argv) {
  auto child = platform::Child::spawn(argv, platform::Stream::null, platform::Stream::pipe,
                                      platform::Stream::null, environment_for_session(runtime_dir));
  if (!child) return std::nullopt;
  std::string output;
  char chunk[4096];
  // The pipe is drained to its end before wait(): a tool that filled it would otherwise block on
  // writing while this process waited for its exit. There is no time limit here.
  for (;;) {
    ssize_t n = ::read(child->output().get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
  }
  auto status = child->wait();
  if (!status || !status->success()) return std::nullopt;
  return output;
}

PipeWireSession::PipeWireSession(const PipeWireDevices& devices, RuntimeDir runtime_dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Settings inherited from an enclosing session are removed, so the script sees just the ones
    // added below.
    if (entry.rfind("QUORBIT_PW_", 0) != 0) env.push_back(std::move(entry));
  }
  env.push_back("QUORBIT_PW_SINKS=" + joined(devices.sinks));
  env.push_back("QUORBIT_PW_SOURCES=" + joined(devices.sources));
  env.push_back("QUORBIT_PW_MIC=" + devices.microphone_feed);
  env.push_back("QUORBIT_PW_PRIORITY=" + std::string(QUORBIT_SHORT_SLICE_EXE) + " " +
                audio_slice_microseconds);

  // The session lasts until we close the command's standard input.
  auto child = platform::Child::spawn(
      {"/bin/sh", with_pipewire_script().string(), "/bin/sh", "-c",
       "printf '%s\\n' \"$XDG_RUNTIME_DIR\"; exec cat >/dev/null"},
      platform::Stream::pipe, platform::Stream::pipe, platform::Stream::inherit, env);
  if (!child) {
    failure_ = "cannot start with-pipewire.sh: " + child.message();
    return;
  }
  child_.emplace(std::move(*child));
  auto line = read_line(child_->output().get(), Clock::now() + start_timeout);
  // An empty line means the command ran without XDG_RUNTIME_DIR. On failure child_ stays set, so
  // the destructor still shuts the script down.
  if (!line || line->empty()) {
    failure_ = "the PipeWire session did not start (see standard error)";
    return;
  }
  runtime_dir_ = *line;
  // `runtime_dir` is the mode the caller chose; `runtime_dir_` is the path just read.
  if (runtime_dir == RuntimeDir::exported) env_.set("XDG_RUNTIME_DIR", runtime_dir_.string());
}

PipeWireSession::~PipeWireSession() {
  if (!child_) return;
  // End of file on its input makes the command's `cat` exit, which lets the script go on to its
  // clean-up.
  child_->input().reset();  // the command ends; the script cleans up after it
  auto deadline = Clock::now() + stop_timeout;
  while (!child_->try_wait() && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  // Child's destructor kills the script if it is still there.
}

}  // namespace test_support
