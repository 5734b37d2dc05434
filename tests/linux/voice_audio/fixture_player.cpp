/*
 * Installs a shell script as `pw-play` and reads back the log it writes. Each run of the script
 * appends one line to a file in this object's directory, and `starts` parses that file afresh on
 * every call, so waiting is simply repeated parsing.
 */
#include "fixture_player.hpp"

#include <signal.h>

#include <cerrno>
#include <sstream>
#include <thread>

#include "support/fixture_tools.hpp"

namespace voice_audio_test {

// The line is written before `then` runs, so a start is logged even if the player fails. With
// `exec` in `then`, the logged process id stays that of the player.
FixturePlayer::FixturePlayer(const std::string& then) {
  test_support::FixtureTools::write(
      "pw-play", "line=\"$(date +%s%N) $$\"\n"
                 "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                 "echo \"$line\" >>'" + (dir_ / "starts").string() + "'\n" + then + "\n");
}

std::vector<PlayerStart> FixturePlayer::starts() const {
  std::istringstream in(test_support::read_file(dir_ / "starts"));
  std::vector<PlayerStart> result;
  for (std::string line; std::getline(in, line);) {
    PlayerStart start;
    std::istringstream fields(line);
    fields >> start.time_ns >> start.pid;
    // Arguments are written as " [arg]", so empty ones show.
    for (auto open = line.find(" ["); open != std::string::npos; open = line.find(" [", open + 1)) {
      // For " [-v] []" this yields "-v" and then an empty string.
      auto close = line.find(']', open);
      start.args.push_back(line.substr(open + 2, close - open - 2));
      open = close;
    }
    result.push_back(std::move(start));
  }
  return result;
}

bool FixturePlayer::wait_for_starts(std::size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The log is checked before the clock, so starts already logged count even with a zero timeout.
  while (starts().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Signal 0 delivers nothing and only tests for the process. An error other than ESRCH, such as
// EPERM, still means that it exists.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace voice_audio_test
