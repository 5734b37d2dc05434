#include "voice_call/session/call_mute.hpp"

#include <gtest/gtest.h>

namespace {

namespace vc = voice_call;
using call_privacy::is_muted;
using call_privacy::Word;

// What the control word carries as the user mutes and unmutes before and
// after audio may flow.
TEST(CallMute, TheWordStaysMutedUntilTheHoldIsLiftedThenFollowsTheUser) {
  const struct {
    const char* name;
    bool muted_at_start;
    std::vector<bool> before_lift;  // the user's choices while held
    bool muted_at_lift;
  } cases[] = {
      {"unmuted throughout", false, {}, false},
      {"muted throughout", true, {}, true},
      {"unmuted while it connects", true, {false}, false},
      {"muted while it connects", false, {true}, true},
      {"toggled back while it connects", false, {true, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto control = call_privacy::Control::create();
    vc::CallMute mute(control, c.muted_at_start);
    const Word held = control->read();
    EXPECT_TRUE(is_muted(held));
    for (bool m : c.before_lift) {
      mute.set(m);
      EXPECT_EQ(control->read(), held) << "a choice reached the word during the hold";
    }
    mute.lift_hold();
    const Word lifted = control->read();
    EXPECT_EQ(is_muted(lifted), c.muted_at_lift);
    // Unmuted, the word changed: every frame stamped during the hold is
    // silenced. Muted, it stays muted, which silences them as well.
    if (!c.muted_at_lift) EXPECT_NE(lifted, held);
    mute.lift_hold();
    EXPECT_EQ(control->read(), lifted) << "a second lift changed the word";
    mute.set(!c.muted_at_lift);
    EXPECT_EQ(is_muted(control->read()), !c.muted_at_lift) << "the user's choice after the hold";
  }
}

}  // namespace
