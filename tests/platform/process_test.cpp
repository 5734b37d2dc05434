#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::Child;
using platform::Stream;

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  auto r = platform::run_captured({"/bin/sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->out.view(), "out");
  EXPECT_EQ(r->err.view(), "err");
  EXPECT_EQ(r->status, (platform::ExitStatus{true, 3}));
}

TEST(Process, ReportsDeathBySignal) {
  auto r = platform::run_captured({"/bin/sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, (platform::ExitStatus{false, SIGKILL}));
}

TEST(Process, AMissingProgramIsASystemError) {
  auto r = platform::run_captured({"/nonexistent/tool"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "No such file or directory");
}

TEST(Process, CapturesLargeOutputOnBothStreams) {
  // More than a pipe holds on each stream at once: both must be drained together.
  auto r = platform::run_captured(
      {"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 300000u);
}

TEST(Process, ToolsStartWithDefaultSigpipeAndNoInheritedDescriptors) {
  ::signal(SIGPIPE, SIG_IGN);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);  // not close-on-exec: must still not leak
  auto r = platform::run_captured(
      {"/bin/sh", "-c", "grep SigIgn /proc/self/status; ls /proc/self/fd | wc -l"});
  ::close(p[0]);
  ::close(p[1]);
  ASSERT_TRUE(r.ok());
  std::string out(r->out.view());
  // SIGPIPE is signal 13: bit 12 of the mask.
  auto mask = std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << 12), 0u) << out;
  // 0, 1, 2 and the descriptor ls itself opens.
  EXPECT_NE(out.find("\n4\n"), std::string::npos) << out;
}

TEST(Process, DestructorKillsAndReapsARunningChild) {
  pid_t pid;
  {
    auto child = Child::spawn({"/bin/sleep", "30"}, Stream::null, Stream::null, Stream::null);
    ASSERT_TRUE(child.ok());
    pid = child->pid();
  }
  // Reaped: the pid no longer names our child.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(Process, PipesReachTheChild) {
  auto child = Child::spawn({"/bin/cat"}, Stream::pipe, Stream::pipe, Stream::null);
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(::write(child->input().get(), "hello", 5), 5);
  child->input().reset();
  char buf[16];
  ssize_t n = ::read(child->output().get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "hello");
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());
}

// The whole input is in the pipe before the program starts, and the pipe is
// closed: nothing of ours keeps it open, and nothing can cut it short.
TEST(Process, PresetInputIsReadWholeThenEndsAndMustFitThePipe) {
  const std::string key(88, 'k');
  auto child = Child::spawn_with_input({"/bin/cat"}, key, Stream::pipe, Stream::null);
  ASSERT_TRUE(child.ok()) << child.message();
  EXPECT_FALSE(child->input().valid()) << "no writing end is left with us";
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(child->output().get(), buf, sizeof buf)) > 0;) got.append(buf, n);
  EXPECT_EQ(got, key);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success());

  EXPECT_FALSE(Child::spawn_with_input({"/bin/cat"}, std::string(PIPE_BUF + 1, 'x'), Stream::null,
                                       Stream::null)
                   .ok());
}

TEST(Process, ToolsInheritOurEnvironmentLessTheRelaySecrets) {
  test_support::ScopedEnv env;
  env.set("QUORBIT_TURN_SERVERS", "turn://u:hunter2@192.0.2.9:3478?transport=udp");
  env.set("QUORBIT_PROCESS_TEST_KEPT", "kept");
  const std::vector<std::string> dump = {"/bin/sh", "-c", "env"};
  auto captured = platform::run_captured(dump);
  ASSERT_TRUE(captured.ok()) << captured.message();
  EXPECT_NE(captured->out.view().find("QUORBIT_PROCESS_TEST_KEPT=kept"), std::string_view::npos);
  EXPECT_EQ(captured->out.view().find("hunter2"), std::string_view::npos);

  // The same through a preset standard input.
  auto child = Child::spawn_with_input(dump, "", Stream::pipe, Stream::null);
  ASSERT_TRUE(child.ok()) << child.message();
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(child->output().get(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ASSERT_TRUE(child->wait().ok());
  EXPECT_NE(out.find("QUORBIT_PROCESS_TEST_KEPT=kept"), std::string::npos);
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
}

}  // namespace
