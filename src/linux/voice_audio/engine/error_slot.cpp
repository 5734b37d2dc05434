#include "voice_audio/engine/error_slot.hpp"

namespace voice_audio {

std::optional<std::string> ErrorSlot::read() const {
  std::lock_guard guard(mutex_);
  return text_;
}

void set_error(ErrorSlot& slot, std::string text) {
  std::lock_guard guard(slot.mutex_);
  if (!slot.text_) slot.text_ = std::move(text);
}

}  // namespace voice_audio
