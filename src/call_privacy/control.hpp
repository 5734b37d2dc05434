// The control block of one call: a single atomic word that tells every party
// touching call audio whether the call is muted or over, and that changes on
// every mute change so that audio can be tied to the state it was taken in.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace call_privacy {

// Bit 0 muted, bit 1 stopped, bits 2 and up count the mute changes.
using Word = std::uintptr_t;

inline constexpr Word muted_bit = 1;
inline constexpr Word stopped_bit = 2;
inline constexpr Word change_step = 4;

inline constexpr bool is_muted(Word w) { return (w & muted_bit) != 0; }
inline constexpr bool is_stopped(Word w) { return (w & stopped_bit) != 0; }

// Shared by reference count between the session, the audio engine and the
// send task; only atomic operations touch the word.
class Control {
 public:
  // A new block: word 0 (live, not muted).
  static std::shared_ptr<Control> create();

  Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Flips the muted bit and adds one change, unless the bit already equals
  // `muted`. Readers see either the old or the new word, never a mixture.
  void set_muted(bool muted);
  // Sets the stopped bit; never cleared. Any number of times.
  void stop();
  Word read() const;

 private:
  std::atomic<Word> word_{0};
};

}  // namespace call_privacy
