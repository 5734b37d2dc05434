/*
 * Checks the ringing loop with a scripted player in place of pw-play, whose starts are read back
 * with their arguments, process ids and times. RingOutput::start returns while the ringing goes on
 * in the background, so tests first wait for a number of starts and then look at the results.
 * Playback failures do not come from start() but appear later in error(). Destroying, resetting or
 * replacing the ring ends it, and the tests then check that the player processes are gone.
 */
#include "voice_audio/ring_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "fixture_player.hpp"
#include "support/fixture_tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using voice_audio::Endpoint;
using voice_audio::RingOutput;
using voice_audio_test::FixturePlayer;
using voice_audio_test::process_exists;

// Resolves the running test binary through /proc, so the tone is found beside it whatever the
// working directory is.
fs::path installed_tone() { return fs::read_symlink("/proc/self/exe").parent_path() / "quorbit-ring.oga"; }

// The ring's error slot once it holds something, or none at the deadline.
std::optional<std::string> await_error(const RingOutput& ring, std::chrono::milliseconds timeout = 10s) {
  // The slot is filled some time after start() returns, hence the polling. The steady clock keeps
  // the deadline unaffected by changes to the system time.
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (auto e = ring.error()) return e;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(RingOutput, PlaysTheInstalledToneOnTheChosenOutput) {
  ASSERT_TRUE(fs::is_regular_file(installed_tone())) << "the build puts the tone beside the tests";
  struct Case {
    const char* what;
    std::optional<Endpoint> output;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"the default output", std::nullopt, {installed_tone().string()}},
      {"a chosen device", Endpoint{"alsa_output.usb", "USB Headset"},
       {"--target", "alsa_output.usb", installed_tone().string()}},
      {"an empty selection is still passed as a target", Endpoint{"", ""},
       {"--target", "", installed_tone().string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixturePlayer player("exit 0");
    {
      auto ring = RingOutput::start(c.output);
      // A second start shows that a player ending with status 0 counts as a finished ring, after
      // which the pattern goes on.
      ASSERT_TRUE(player.wait_for_starts(2));
      EXPECT_EQ(ring.error(), std::nullopt);
    }
    // Read after the block has released the ring, so no further start can be added while the
    // arguments are compared.
    auto starts = player.starts();
    for (const auto& start : starts) EXPECT_EQ(start.args, c.args);
  }
}

// Start-to-start gaps of the first rings: two rings a short pause apart, then
// a long pause, again; a ring that lasts longer is cut at 350 ms.
TEST(RingOutput, RingsInTheDoublePattern) {
  struct Case {
    const char* what;
    const char* player;
    std::vector<long> gaps_ms;  // 350 + pause for a cut ring
  };
  // The pauses are 200 ms and 700 ms. A tone that ends at once adds next to nothing to them, while
  // a cut one adds 350 ms: 350 + 200 = 550 and 350 + 700 = 1050.
  const Case cases[] = {
      {"a tone that ends at once", "exit 0", {200, 700, 200}},
      {"a 2 s tone is cut after 350 ms", "exec sleep 2", {550, 1050, 550}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixturePlayer player(c.player);
    std::vector<voice_audio_test::PlayerStart> starts;
    {
      auto ring = RingOutput::start(std::nullopt);
      // Three gaps need four starts. The fourth player may still be running when the list is
      // copied, so the check that every process is gone has to wait until the block has ended the
      // ring.
      ASSERT_TRUE(player.wait_for_starts(c.gaps_ms.size() + 1));
      starts = player.starts();
      EXPECT_EQ(ring.error(), std::nullopt);
    }
    for (std::size_t i = 0; i < c.gaps_ms.size(); ++i) {
      long gap_ms = static_cast<long>((starts[i + 1].time_ns - starts[i].time_ns) / 1'000'000);
      SCOPED_TRACE("gap " + std::to_string(i + 1) + ": " + std::to_string(gap_ms) + " ms");
      // Generous: starting a shell on a busy machine takes its time.
      EXPECT_GE(gap_ms, c.gaps_ms[i] - 40);
      // The accepted ranges stay apart in spite of the tolerance: 160 to 500 ms for a 200 ms gap,
      // 660 to 1000 ms for a 700 ms one. Swapped pauses would therefore fail.
      EXPECT_LE(gap_ms, c.gaps_ms[i] + 300);
    }
    for (const auto& start : starts) {
      EXPECT_FALSE(process_exists(start.pid)) << "every player was ended and reaped";
    }
  }
}

TEST(RingOutput, ReleasingStopsAtOnceAndKillsThePlayer) {
  struct Case {
    const char* what;
    const char* player;
    std::size_t starts_before_release;
  };
  // With exec the sleep takes over the shell's own process, so no separate child can outlive the
  // player. In the second case the long pause follows the second start, as the double pattern has
  // it.
  const Case cases[] = {
      {"during a ring", "exec sleep 30", 1},
      {"during the long pause", "exit 0", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixturePlayer player(c.player);
    std::optional<RingOutput> ring = RingOutput::start(std::nullopt);
    ASSERT_TRUE(player.wait_for_starts(c.starts_before_release));
    std::this_thread::sleep_for(50ms);  // well inside the 350 ms ring or the 700 ms pause
    auto before = Clock::now();
    EXPECT_EQ(ring->error(), std::nullopt);
    ring.reset();
    auto took = Clock::now() - before;
    // About 300 ms of the ring or 650 ms of the pause are left at the release, so a release that
    // waited for either to run out would exceed this limit.
    EXPECT_LT(took, 200ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    auto starts = player.starts();
    EXPECT_EQ(starts.size(), c.starts_before_release) << "nothing more is played";
    for (const auto& start : starts) EXPECT_FALSE(process_exists(start.pid));
  }
}

TEST(RingOutput, TheFirstFailureEndsTheRinging) {
  struct Case {
    const char* what;
    const char* player;
    std::string error;
  };
  const Case cases[] = {
      {"a player that fails", "exit 3", "Ringer playback exited with exit status: 3"},
      {"a player killed by a signal", "kill -9 $$", "Ringer playback exited with signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixturePlayer player(c.player);
    auto ring = RingOutput::start(std::nullopt);
    EXPECT_EQ(await_error(ring), c.error);
    std::this_thread::sleep_for(300ms);  // longer than the pause a ringer would take next
    EXPECT_EQ(player.starts().size(), 1u) << "a failed ring is not retried";
    EXPECT_EQ(ring.error(), c.error) << "the slot keeps the text";
  }
}

TEST(RingOutput, APlayerThatCannotStartIsReported) {
  test_support::FixtureTools::remove("pw-play");
  // start() returns a ring even though no player can be launched; the system's text reaches the
  // caller through the error slot.
  auto ring = RingOutput::start(Endpoint{"x", "X"});
  EXPECT_EQ(await_error(ring), "Ringer playback start: No such file or directory");
}

TEST(RingOutput, MovingHandsTheRingOverAndReplacingStopsTheOld) {
  FixturePlayer player("exec sleep 30");
  auto first = RingOutput::start(std::nullopt);
  ASSERT_TRUE(player.wait_for_starts(1));
  RingOutput moved = std::move(first);
  EXPECT_TRUE(process_exists(player.starts()[0].pid)) << "moving does not stop the ring";
  // The right-hand side is evaluated first, so the new ring is already started when the assignment
  // stops the old one.
  moved = RingOutput::start(std::nullopt);
  // There is no waiting before this check: the old player must be gone by the time the assignment
  // returns.
  EXPECT_FALSE(process_exists(player.starts()[0].pid)) << "the replaced ring was stopped";
  ASSERT_TRUE(player.wait_for_starts(2));
}

}  // namespace
