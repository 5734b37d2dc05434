/*
 * Keeps the first failure text under a mutex and calls the watcher while still holding it, so a
 * watcher must not call back into the same slot.
 */
#include "voice_audio/engine/error_slot.hpp"

namespace voice_audio {

std::optional<std::string> ErrorSlot::read() const {
  std::lock_guard guard(mutex_);
  return text_;
}

void ErrorSlot::watch(std::function<void()> notify) {
  std::lock_guard guard(mutex_);
  watcher_ = std::move(notify);
  if (text_ && watcher_) watcher_();
}

void set_error(ErrorSlot& slot, std::string text) {
  std::lock_guard guard(slot.mutex_);
  if (slot.text_) return;
  slot.text_ = std::move(text);
  if (slot.watcher_) slot.watcher_();
}

}  // namespace voice_audio
