// This executable is built where no ring tone lies beside it.
#include <gtest/gtest.h>

#include <thread>

#include "linux_main/ringer_commands.hpp"
#include "support/event_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "voice_audio/ring_output.hpp"

namespace {

namespace fs = std::filesystem;

// Builds the path from the running executable's own location, so the expected text does not depend
// on the working directory.
std::string missing_text() {
  return "Ringer sound file is missing: " +
         (fs::read_symlink("/proc/self/exe").parent_path() / "quorbit-ring.oga").string();
}

TEST(MissingRingFile, TheFirstRingFailsAndNothingIsPlayed) {
  // Checks the precondition first: with a ring tone beside the executable, the test would prove
  // nothing.
  ASSERT_FALSE(fs::exists(fs::read_symlink("/proc/self/exe").parent_path() / "quorbit-ring.oga"));
  auto ring = voice_audio::RingOutput::start(std::nullopt);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The error need not be there as soon as `start` returns, so it is polled for up to ten seconds.
  while (!ring.error() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ring.error(), missing_text());
}

TEST(MissingRingFile, TestRingerFailsWithoutReplying) {
  test_support::TempDir data;
  test_support::ScopedEnv env;
  // Gives the command an empty data directory instead of the user's own.
  env.set("XDG_DATA_HOME", data.path().string());
  test_support::EventCapture events;
  auto status = linux_main::test_ringer(platform::json::parse(R"({"action":"test_ringer"})"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), missing_text());
  // The failure is reported through the status alone, with no event sent.
  EXPECT_TRUE(events.take().empty());
}

}  // namespace
