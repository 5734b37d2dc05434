/*
 * Starts a back end as a child process with pipes on its input and output and lets a test talk to
 * it line by line. Output goes from the pipe through fill into a buffer, next_line cuts whole
 * lines from it, next_event parses them, and wait_for skips events until one matches. Timeouts
 * become one fixed deadline, so repeated reads do not extend them. Output is read only during
 * these calls, so a child that writes a lot can block until the test reads on.
 */
#include "support/backend_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path backend_executable() { return QUORBIT_BACKEND_TEST_EXE; }
fs::path tests_source_dir() { return QUORBIT_TESTS_SOURCE_DIR; }
fs::path with_keyring_script() { return tests_source_dir().parent_path() / "scripts/with-keyring.sh"; }

std::vector<std::string> backend_env(const fs::path& home) {
  const char* path = std::getenv("PATH");
  std::vector<std::string> env{
      std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / "data").string(),
  };
  // A sanitizer build's back end must report where the test run looks, and
  // the run's mark lets its leftover check find a back end that outlived it.
  for (const char* name :
       {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "QUORBIT_TEST_RUN"}) {
    // A variable set to an empty string is passed on too; only an unset one gives null.
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

namespace {
platform::Child start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  // Writing to a back end that has already exited must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  auto child = platform::Child::spawn(argv, platform::Stream::pipe, platform::Stream::pipe,
                                      platform::Stream::inherit, env);
  // This runs in the constructor's initialiser list, so the exception means that no object exists
  // and no destructor runs.
  if (!child) throw std::runtime_error("cannot start " + argv[0] + ": " + child.message());
  return std::move(*child);
}

std::vector<std::string> default_argv(bool with_keyring) {
  // The script gets the back end's path as its argument, so the child started here is the shell.
  if (with_keyring) return {"/bin/sh", with_keyring_script().string(), backend_executable().string()};
  return {backend_executable().string()};
}
}  // namespace

BackendProcess::BackendProcess(std::vector<std::string> env, bool with_keyring)
    : BackendProcess(default_argv(with_keyring), std::move(env)) {}

BackendProcess::BackendProcess(std::vector<std::string> argv, std::vector<std::string> env)
    : child_(start(argv, env)) {}

BackendProcess::~BackendProcess() {
  // This comes before the wait because end of input is the only request to stop that the child
  // gets before the kill.
  close_input();
  // Give it the chance to shut down on its own, then make sure it is gone.
  if (!wait_exit(5s)) child_.kill();
}

void BackendProcess::send(const std::string& line) { send_raw(line + "\n"); }

// A pipe may take only part of the data, so the loop goes on from where the last write stopped.
// After close_input the bytes are dropped silently.
void BackendProcess::send_raw(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0 && child_.input().valid()) {
    ssize_t n = ::write(child_.input().get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "writing to the back end failed: " << errno;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void BackendProcess::close_input() { child_.input().reset(); }

// Makes one attempt to add output to the buffer. True means that the caller may look again, after
// new bytes or an interrupted call; false means a timeout, an error or the end of output.
bool BackendProcess::fill(Clock::time_point deadline) {
  if (output_ended_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // With 0 ms left poll still runs once without waiting, so output that is already there is picked
  // up.
  if (left.count() < 0) return false;
  pollfd fd{child_.output().get(), POLLIN, 0};
  int r = ::poll(&fd, 1, static_cast<int>(left.count()));
  if (r <= 0) return r < 0 && errno == EINTR;
  char chunk[8192];
  ssize_t n = ::read(fd.fd, chunk, sizeof chunk);
  // When the child closes its end, poll returns as well and read gives 0. The flag is lasting, so
  // later calls return at once.
  if (n <= 0) {
    if (n < 0 && errno == EINTR) return true;
    output_ended_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> BackendProcess::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched first, so lines already received are returned even after output has
    // ended. From "a\nb" this returns "a" and keeps "b", which is not returned until its line feed
    // arrives.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      lines_.push_back(line);
      return line;
    }
    // poll counts whole milliseconds, so fill can give up a fraction early; the loop then goes
    // round until the deadline has really passed.
    if (!fill(deadline) && (output_ended_ || Clock::now() >= deadline)) return std::nullopt;
  }
}

std::optional<platform::json> BackendProcess::next_event(std::chrono::milliseconds timeout) {
  auto line = next_line(timeout);
  if (!line) return std::nullopt;
  // With exceptions turned off, bad input gives a discarded value, which is reported as a test
  // failure below.
  auto value = platform::json::parse(*line, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << "output line is not JSON: " << *line;
    return std::nullopt;
  }
  return value;
}

std::optional<platform::json> BackendProcess::wait_for(
    const std::function<bool(const platform::json&)>& match, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Unlike next_line, this gives up before looking at the buffer, so a timeout of 0 finds
    // nothing.
    if (left.count() <= 0) return std::nullopt;
    auto event = next_event(left);
    if (!event) return std::nullopt;
    // Events passed over are used up and a later wait won't see them; their text stays in lines_.
    if (match(*event)) return event;
  }
}

std::optional<platform::json> BackendProcess::wait_for_event(const std::string& name,
                                                             std::chrono::milliseconds timeout) {
  // An event object without the key compares as an empty name instead of throwing.
  return wait_for([&](const platform::json& e) { return e.value("event", "") == name; }, timeout);
}

std::optional<platform::ExitStatus> BackendProcess::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The status is checked before the deadline, so even a timeout of 0 notices a child that has
    // already exited.
    if (auto status = child_.try_wait()) return status;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace test_support
