#include "voice_audio/engine/stream_health.hpp"

#include <gtest/gtest.h>

namespace voice_audio {
namespace {

using namespace std::chrono_literals;
using pipewire::StreamPhase;

TEST(StreamGone, AfterFiveSecondsUnlinkedAtStartOrOneAfterALink) {
  struct Case {
    StreamPhase phase;
    std::chrono::steady_clock::duration in_phase;
    bool gone;
  };
  const Case cases[] = {
      {StreamPhase::linked, 0s, false},
      {StreamPhase::linked, 1h, false},
      // The session manager may take a while to link a new stream.
      {StreamPhase::connecting, 4999ms, false},
      {StreamPhase::connecting, 5s, false},
      {StreamPhase::connecting, 5001ms, true},
      // A move to another device takes milliseconds; a second is a lost device.
      {StreamPhase::unlinked, 0s, false},
      {StreamPhase::unlinked, 1s, false},
      {StreamPhase::unlinked, 1001ms, true},
      {StreamPhase::unlinked, 4s, true},
      {StreamPhase::failed, 0s, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << pipewire::to_string(c.phase) << " for "
                 << std::chrono::duration_cast<std::chrono::milliseconds>(c.in_phase).count()
                 << " ms");
    EXPECT_EQ(stream_gone(c.phase, c.in_phase), c.gone);
  }
}

}  // namespace
}  // namespace voice_audio
