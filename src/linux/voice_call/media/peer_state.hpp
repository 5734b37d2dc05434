// The peer connection's state as the call sees it: the stack reports changes
// on its own threads into a mutex-guarded cell that the call body reads.
#pragma once

#include <mutex>
#include <string_view>

namespace voice_call {

enum class PeerState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };

// "Unspecified", "New", ... as written to the call-exit record.
std::string_view state_name(PeerState state);

class PeerStateCell {
 public:
  PeerStateCell() = default;
  PeerStateCell(const PeerStateCell&) = delete;
  PeerStateCell& operator=(const PeerStateCell&) = delete;

  void store(PeerState state) {
    std::lock_guard guard(lock_);
    state_ = state;
  }
  PeerState load() const {
    std::lock_guard guard(lock_);
    return state_;
  }

 private:
  mutable std::mutex lock_;
  PeerState state_ = PeerState::New;
};

}  // namespace voice_call
