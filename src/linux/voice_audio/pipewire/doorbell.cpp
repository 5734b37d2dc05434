/*
 * Wakes a waiter through an eventfd counter, so a ring that comes before the wait is kept and ends
 * it at once.
 */
#include "voice_audio/pipewire/doorbell.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace voice_audio::pipewire {

Doorbell::Doorbell() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void Doorbell::ring() const {
  const std::uint64_t one = 1;
  // A full counter (never in practice) already means "rung".
  (void)!::write(fd_.get(), &one, sizeof one);
}

void Doorbell::wait(std::chrono::milliseconds limit) const {
  pollfd p{fd_.get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) > 0) {
    // Reading sets the counter back to zero: three rings before one wait give a single wake-up.
    std::uint64_t count = 0;
    (void)!::read(fd_.get(), &count, sizeof count);
  }
}

}  // namespace voice_audio::pipewire
