/*
 * Turns events into lines and writes them to one shared descriptor, with emit_text as the common
 * path. The first failed write marks the output lost, which drops later lines until set_output_fd
 * supplies a descriptor.
 */
#include "platform/emit.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

struct Output {
  std::mutex lock;
  int fd = STDOUT_FILENO;
  bool lost = false;
  std::function<void()> lost_handler;
};

Output& output() {
  static Output instance;
  return instance;
}

// Loops because a write may take only part of the text; the caller's lock keeps the line whole
// meanwhile.
bool write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void emit(const json& event) { emit_text(to_text(event)); }

void emit_text(std::string line) {
  line.push_back('\n');
  Output& out = output();
  std::function<void()> handler;
  {
    std::lock_guard guard(out.lock);
    if (out.lost) return;
    if (write_all(out.fd, line)) return;
    out.lost = true;
    // Copied under the lock but run after its release, so the handler may itself emit without
    // deadlocking.
    handler = out.lost_handler;
  }
  if (handler) handler();
}

void emit_error(const std::string& message) {
  emit(json{{"event", "error"}, {"message", message}});
}

void on_output_lost(std::function<void()> handler) {
  Output& out = output();
  std::lock_guard guard(out.lock);
  out.lost_handler = std::move(handler);
}

void set_output_fd(int fd) {
  Output& out = output();
  std::lock_guard guard(out.lock);
  out.fd = fd;
  out.lost = false;
}

}  // namespace platform
