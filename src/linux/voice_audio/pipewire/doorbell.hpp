// Wakes a waiting thread from PipeWire's real-time data thread: ringing is one
// non-blocking write to an eventfd, which takes no lock our side could hold.
#pragma once

#include <chrono>

#include "platform/unique_fd.hpp"

namespace voice_audio::pipewire {

class Doorbell {
 public:
  Doorbell();  // throws std::system_error when no eventfd can be made
  Doorbell(const Doorbell&) = delete;
  Doorbell& operator=(const Doorbell&) = delete;

  // From any thread, real-time ones included.
  void ring() const;
  // Returns once rung (consuming every ring so far) or after `limit`.
  void wait(std::chrono::milliseconds limit) const;

 private:
  platform::UniqueFd fd_;
};

}  // namespace voice_audio::pipewire
