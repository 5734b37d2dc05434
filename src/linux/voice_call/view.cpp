/*
 * Sets four call fields under one hold of the View's lock, so a snapshot never mixes old and new
 * values.
 */
#include "voice_call/view.hpp"

namespace voice_call {

void show(View& view, const std::string& status, bool active, bool incoming,
          const std::string& caller) {
  view.update([&](ViewFields& f) {
    f.status = status;
    f.caller = caller;
    f.active = active;
    f.incoming = incoming;
  });
}

void show(View& view, const std::string& status) { show(view, status, false, false, ""); }

}  // namespace voice_call
