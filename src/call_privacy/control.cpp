/*
 * Lock-free updates of the call's word: muting retries a compare-exchange and stopping ORs in its
 * bit, so neither overwrites the other.
 */
#include "call_privacy/control.hpp"

namespace call_privacy {

std::shared_ptr<Control> Control::create() { return std::make_shared<Control>(); }

void Control::set_muted(bool muted) {
  const Word bit = muted ? muted_bit : 0;
  Word w = word_.load();
  for (;;) {
    if ((w & muted_bit) == bit) return;
    // From 0, muting gives 5 and unmuting then gives 8, so an earlier word does not recur; the
    // stopped bit carries over.
    const Word next = (w & ~muted_bit) + change_step + bit;
    if (word_.compare_exchange_weak(w, next)) return;
  }
}

void Control::stop() { word_.fetch_or(stopped_bit); }

Word Control::read() const { return word_.load(); }

}  // namespace call_privacy
