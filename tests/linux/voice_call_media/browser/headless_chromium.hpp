// Headless Chromium as the other side of a call: a fake microphone that plays
// a WAV file, a fresh profile of its own, nothing that reaches out to
// Google's services, and its own sandbox. It runs in a PID namespace of its
// own (tests/support/in-pidns.sh), so that every process it starts (zygotes,
// renderers, utilities, crash handler) dies with it.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace browser_test {

// What a scan of the processes found of one browser.
struct BrowserProcesses {
  int alive = 0;      // every process of it that has not exited
  int renderers = 0;  // those that run a page's code
  // Renderers in a network namespace other than ours: inside the sandbox.
  int sandboxed_renderers = 0;
};

class HeadlessChromium {
 public:
  // $QUORBIT_CHROMIUM when set, else the first chromium (or
  // chromium-browser) on PATH; none if there is none.
  static std::optional<std::filesystem::path> find();

  // Opens `url`; the page's microphone plays `microphone` (48 kHz mono WAV)
  // in a loop. Throws std::runtime_error when Chromium cannot be started.
  HeadlessChromium(const std::filesystem::path& program, const std::string& url,
                   const std::filesystem::path& microphone);
  // Kills every process of the browser, then removes its profile.
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // False once the browser has exited.
  bool running();
  // The end of what the browser wrote to its standard error.
  std::string log_tail() const;
  // What tells this browser's processes from others': its profile's path,
  // which Chromium puts on the command line of every process it starts, and
  // which the processes that keep its environment (the crash handler) carry
  // in QUORBIT_TEST_BROWSER.
  const std::string& mark() const { return mark_; }

 private:
  test_support::TempDir profile_;
  std::string mark_;
  platform::Child child_;
  mutable std::mutex lock_;
  std::string log_;
  std::thread reader_;
};

// The processes of the browser whose mark is `mark`.
BrowserProcesses find_processes(const std::string& mark);

}  // namespace browser_test
