/*
 * Turns two outside observations of a running back end into printable text. One function runs
 * pw-profiler against the session for two seconds and picks the commonest driver period from its
 * log; the other walks the process's threads under /proc. They share no state. The failures they
 * check for come back as text in place of the figure, so a caller can print the result either way.
 */
#include "graph_figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/process.hpp"
#include "support/call_device.hpp"
#include "support/pipewire_session.hpp"
#include "support/temp_dir.hpp"

namespace bench_call {

namespace fs = std::filesystem;

std::string graph_quantum(const fs::path& runtime_dir) {
  test_support::TempDir dir;
  const fs::path log = dir / "profile.log";
  // pw-profiler writes its plot scripts into the working directory.
  auto run = platform::Child::spawn(
      {"/bin/sh", "-c",
       "cd \"$1\" && exec /usr/bin/timeout -s INT 2 /usr/bin/pw-profiler -o \"$2\"", "sh",
       dir.path().string(), log.string()},
      platform::Stream::null, platform::Stream::null, platform::Stream::null,
      test_support::environment_for_session(runtime_dir));
  if (!run) return "quantum not read: " + run.message();
  (void)run->wait();
  // Each line is one cycle; its fourth column the driver's period in µs.
  std::map<long, int> periods;
  // Read only after wait(), when the profiler has ended. A log that was never written leaves the
  // map empty, which is reported below.
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    double column[4];
    // A line that does not begin with four numbers, such as a heading, is not counted.
    if (fields >> column[0] >> column[1] >> column[2] >> column[3])
      ++periods[std::lround(column[3])];
  }
  if (periods.empty()) return "quantum not read: the profiler saw no cycle";
  // On a tie the shortest period wins, because the map is ordered and max_element keeps the first
  // maximum.
  const auto common = std::max_element(periods.begin(), periods.end(),
                                       [](auto& a, auto& b) { return a.second < b.second; });
  char text[96];
  // A period of 5333 µs gives 5333 * 48000 / 1e6 = 255.98, printed as 256 samples (5.3 ms).
  std::snprintf(text, sizeof text, "quantum %ld samples (%.1f ms)",
                std::lround(static_cast<double>(common->first) * 48000 / 1e6),
                static_cast<double>(common->first) / 1000);
  return text;
}

std::string data_thread_scheduling(pid_t backend) {
  const fs::path tasks = "/proc/" + std::to_string(backend) + "/task";
  std::error_code ec;
  // With the error_code forms a process that has exited ends the loop instead of throwing.
  for (auto it = fs::directory_iterator(tasks, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    auto comm = test_support::read_proc_file((it->path() / "comm").string());
    if (!comm || comm->rfind("audio-data", 0) != 0) continue;
    auto sched = test_support::read_proc_file((it->path() / "sched").string());
    if (!sched) return "data thread gone";
    // Gives the number after the first colon that follows `name`, or -1 if the name is absent. The
    // newline in the names ties the match to the start of a line.
    auto field = [&](const char* name) -> long long {
      const auto at = sched->find(name);
      if (at == std::string::npos) return -1;
      return std::atoll(sched->c_str() + sched->find(':', at) + 1);
    };
    const long long policy = field("\npolicy");
    char text[96];
    if (policy == 1 || policy == 2) {
      // The kernel's prio runs downwards for real-time threads: prio 11 is real-time priority 88.
      std::snprintf(text, sizeof text, "%s, priority %lld (real-time)",
                    policy == 1 ? "SCHED_FIFO" : "SCHED_RR", 99 - field("\nprio"));
    } else {
      const long long slice = field("\nse.slice");
      std::snprintf(text, sizeof text, "SCHED_OTHER, slice %lld us (not real-time)",
                    slice < 0 ? -1 : slice / 1000);
    }
    return text;
  }
  return "no audio-data thread";
}

}  // namespace bench_call
