// The engine's error slot: the first failure text of either audio thread,
// read by the call session.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace voice_audio {

class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;

  std::optional<std::string> read() const;
  // `notify` is called (with the slot locked) when a failure is stored, and
  // at once if one already is. An empty function stops the calls.
  void watch(std::function<void()> notify);

 private:
  friend void set_error(ErrorSlot& slot, std::string text);
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::function<void()> watcher_;
};

// Stores `text` unless the slot already holds one: the first failure wins.
void set_error(ErrorSlot& slot, std::string text);

}  // namespace voice_audio
