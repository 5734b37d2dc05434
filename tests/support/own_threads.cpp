/*
 * Reads the count and names of this process's threads from /proc/self.
 */
#include "support/own_threads.hpp"

#include <filesystem>
#include <fstream>

namespace test_support {

int thread_count() {
  std::ifstream status("/proc/self/status");
  // In "Threads:\t7", substr(8) leaves the tab and the 7, and std::stoi skips the tab.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  // Reached when the file cannot be read or has no such line.
  return -1;
}

std::string thread_names() {
  std::string names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;  // ended meanwhile
    names += (names.empty() ? "" : ", ") + name;
  }
  return names;
}

}  // namespace test_support
