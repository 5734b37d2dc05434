/*
 * Sends platform output into a pipe and cuts it into lines when take() is called. An unfinished
 * line waits in pending_ for the next call.
 */
#include "support/event_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/emit.hpp"

namespace test_support {

EventCapture::EventCapture() {
  int p[2];
  // Non-blocking, so that take() stops at an empty pipe; the write end stays open, so no end of
  // file would stop it.
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
  read_.reset(p[0]);
  write_.reset(p[1]);
  ::fcntl(write_.get(), F_SETPIPE_SZ, 1 << 20);
  platform::set_output_fd(write_.get());
}

EventCapture::~EventCapture() { platform::set_output_fd(STDOUT_FILENO); }

std::vector<std::string> EventCapture::take() {
  char buf[65536];
  ssize_t n;
  while ((n = ::read(read_.get(), buf, sizeof buf)) > 0) pending_.append(buf, n);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(pending_.substr(start, nl - start));
  }
  // From "a\nb", "a" is returned and "b" stays.
  pending_.erase(0, start);
  return lines;
}

}  // namespace test_support
