// A fixture `pw-play` that logs each start (wall-clock time, process id and
// arguments) and then does what the test asks: exit at once, play "forever",
// fail, ...
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace voice_audio_test {

using namespace std::chrono_literals;

struct PlayerStart {
  std::int64_t time_ns = 0;
  pid_t pid = 0;
  std::vector<std::string> args;
};

class FixturePlayer {
 public:
  // `then`: shell commands run after logging, e.g. "exit 0" or "exec sleep 30".
  explicit FixturePlayer(const std::string& then);
  std::vector<PlayerStart> starts() const;
  // Waits until at least `count` starts were logged; false at the deadline.
  bool wait_for_starts(std::size_t count, std::chrono::milliseconds timeout = 10s) const;

 private:
  test_support::TempDir dir_;
};

// True while `pid` is a process (a zombie counts: it was not reaped).
bool process_exists(pid_t pid);

}  // namespace voice_audio_test
