// quorbit-short-slice MICROSECONDS COMMAND [ARG...]
//
// Runs COMMAND with a short scheduler time slice, which its threads inherit.
// A desktop runs its sound server and the audio threads of its clients with
// real-time priority; the tests' private sessions get none, so the stand-ins
// for the desktop's audio (the daemons, the tone players and recorders) run
// this way instead, the closest an unprivileged process comes. Where the
// kernel takes no such request, COMMAND runs as it would have.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/thread_timing.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: quorbit-short-slice MICROSECONDS COMMAND [ARG...]\n");
    return 2;
  }
  const long microseconds = std::strtol(argv[1], nullptr, 10);
  if (microseconds <= 0) {
    std::fprintf(stderr, "quorbit-short-slice: not a slice: %s\n", argv[1]);
    return 2;
  }
  (void)platform::request_short_slice(std::chrono::microseconds(microseconds));
  ::execvp(argv[2], argv + 2);
  std::fprintf(stderr, "quorbit-short-slice: cannot run %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
