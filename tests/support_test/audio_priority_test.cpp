// The fixture's stand-ins for a desktop's audio start with a short slice.
#include <gtest/gtest.h>

#include <string>

#include "platform/process.hpp"
#include "support/pipewire_session.hpp"

namespace test_support {
namespace {

// Reads the number after the first colon that follows "se.slice", or gives -1 when the kernel
// prints no such line.
long long slice_in(const std::string& sched) {
  const auto at = sched.find("se.slice");
  if (at == std::string::npos) return -1;
  return std::stoll(sched.substr(sched.find(':', at) + 1));
}

// The plain run is the baseline: a kernel that ignores the request shows the same slice in both
// runs, and the test then skips rather than fails.
TEST(AudioPriority, ACommandStartedThatWayRunsWithTheShortSliceAndKeepsItsExitStatus) {
  auto plain = platform::run_captured({"/bin/cat", "/proc/self/sched"});
  auto prioritised = platform::run_captured(with_audio_priority({"/bin/cat", "/proc/self/sched"}));
  ASSERT_TRUE(plain.ok() && prioritised.ok());
  ASSERT_TRUE(prioritised->status.success());
  const long long normal = slice_in(std::string(plain->out.view()));
  const long long given = slice_in(std::string(prioritised->out.view()));
  if (normal < 0) GTEST_SKIP() << "this kernel does not report a thread's slice";
  if (given == normal) GTEST_SKIP() << "this kernel takes no slice requests";
  EXPECT_EQ(given, 500'000);

  auto failing = platform::run_captured(with_audio_priority({"/bin/false"}));
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ(failing->status.code, 1) << "the command's own exit status comes through";
  // A missing tool must show as exit status 127, the shell's convention, and not as a failure of
  // run_captured.
  auto missing = platform::run_captured(with_audio_priority({"/nonexistent/tool"}));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status.code, 127);
}

}  // namespace
}  // namespace test_support
