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
  // The browser's renderers (the processes that run a page's code), and how
  // many of them its sandbox holds in a network namespace of their own.
  struct Renderers {
    int count = 0;
    int sandboxed = 0;
  };
  static Renderers renderers();
  // The end of what the browser wrote to its standard error.
  std::string log_tail() const;

 private:
  test_support::TempDir profile_;
  platform::Child child_;
  mutable std::mutex lock_;
  std::string log_;
  std::thread reader_;
};

}  // namespace browser_test
