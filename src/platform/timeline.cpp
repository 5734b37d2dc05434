/*
 * Appends a timestamped line to the configured file, opened afresh for each moment so threads
 * share no descriptor.
 */
#include "platform/timeline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/settings.hpp"
#include "platform/unique_fd.hpp"

namespace platform::timeline {

bool enabled() { return !settings().timeline_file.empty(); }

void mark(std::string_view moment) {
  if (!enabled()) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::string line = std::to_string(std::chrono::nanoseconds(now).count());
  line += ' ';
  line += moment;
  line += '\n';
  // O_APPEND places each write at the current end of the file; with O_NOFOLLOW the open fails when
  // the path's last component is a symbolic link.
  UniqueFd file(::open(settings().timeline_file.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return;
  (void)!::write(file.get(), line.data(), line.size());
}

}  // namespace platform::timeline
