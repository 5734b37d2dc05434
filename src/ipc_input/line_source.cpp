/*
 * Serves lines from a buffer that outlives the call, and reads the descriptor only when no
 * complete line is left in it, so one read may feed several calls.
 */
#include <unistd.h>

#include <cerrno>

#include "ipc_input/ipc_input.hpp"
#include "platform/utf8.hpp"

namespace ipc_input {

platform::Result<std::optional<std::string>> FdLineSource::next_line() {
  for (;;) {
    auto nl = buffer_.find('\n', scanned_);
    if (nl != std::string::npos || (eof_ && !buffer_.empty())) {
      std::string line;
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
      } else {
        line = std::move(buffer_);
        buffer_.clear();
      }
      scanned_ = 0;
      if (!platform::valid_utf8(line)) return platform::error(invalid_utf8_text);
      return std::optional<std::string>(std::move(line));
    }
    if (eof_) return std::optional<std::string>();
    // Everything before this point is known to hold no line feed, so the next search covers only
    // new bytes.
    scanned_ = buffer_.size();
    char chunk[8192];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::os_error(errno);
    }
    if (n == 0) eof_ = true;
    // At end of input n is 0 and nothing is added.
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace ipc_input
