#include "voice_call/session/call_mute.hpp"

namespace voice_call {

CallMute::CallMute(std::shared_ptr<call_privacy::Control> control, bool muted)
    : control_(std::move(control)), muted_(muted) {
  control_->set_muted(true);
}

void CallMute::set(bool muted) {
  muted_ = muted;
  if (!held_) control_->set_muted(muted);
}

void CallMute::lift_hold() {
  if (!held_) return;
  held_ = false;
  control_->set_muted(muted_);
}

}  // namespace voice_call
