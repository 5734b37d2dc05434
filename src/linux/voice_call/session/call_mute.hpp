// The call's mute: what the user chose, and what the call's control word
// carries. Until audio may flow (the peer connected and verified) the word
// stays muted whatever the user chose, so that nothing the microphone picks
// up while the call connects is ever sent. Lifting the hold is a change of
// the word like any mute change: whatever was captured before it is
// silenced, the pipe drained, the encoder made afresh.
#pragma once

#include <memory>

#include "call_privacy/control.hpp"

namespace voice_call {

class CallMute {
 public:
  // Held, with `muted` as the user's choice so far.
  CallMute(std::shared_ptr<call_privacy::Control> control, bool muted);

  // The user's choice; it reaches the word at once unless the hold is on.
  void set(bool muted);
  // Audio may flow: from now on the word follows the user's choice.
  void lift_hold();

 private:
  std::shared_ptr<call_privacy::Control> control_;
  bool muted_;
  bool held_ = true;
};

}  // namespace voice_call
