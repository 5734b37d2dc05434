/*
 * Runs the speaker test step with pw-play replaced by a shell script that logs its pid and
 * arguments. The step runs on the runtime's threads while the test waits for the log and looks at
 * the view, so the tool must be written before the step starts.
 */
#include "microphone_test/microphone_test.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/runtime.hpp"
#include "support/fixture_tools.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using test_support::FixtureTools;

// pw-play of this executable is a fixture tool. (The microphone test records
// through PipeWire's library: its step is tested in pipewire/.)
const auto* const fixture_tools = testing::AddGlobalTestEnvironment(new FixtureTools);

const char* speaker_start_text = "Playback test: listen for the tone on your selected headset.";

// Signal 0 only asks whether the process is there; an error other than ESRCH still means it is. A
// child that has ended but was not waited for counts as existing.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

bool await_file(const fs::path& path, std::chrono::milliseconds timeout = 10s) {
  auto deadline = Clock::now() + timeout;
  // The shell creates the log before it writes to it, so existence is not enough. file_size throws
  // on a missing file and has to come second.
  while (!(fs::exists(path) && fs::file_size(path) > 0)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class WorkerSteps : public testing::Test {
 protected:
  WorkerSteps() {
    // What the worker had shown before: the step replaces all but `muted`.
    view_.update([](voice_call::ViewFields& f) {
      f.status = "Ready";
      f.caller = "someone";
      f.incoming = true;
      f.muted = true;
    });
  }

  std::future<void> start(asio::awaitable<void> step) {
    // An exception thrown in the step comes out of the future's get().
    return asio::co_spawn(runtime_.executor(), std::move(step), asio::use_future);
  }

  // A tool that logs its arguments as "[a][b]..." and its pid, then runs `then`.
  void write_tool(const std::string& name, const std::string& then) {
    FixtureTools::write(name, "DIR='" + dir_.path().string() + "'\n"
                              "line=$$; for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                              "echo \"$line\" >>\"$DIR/" + name + ".log\"\n" + then + "\n");
  }
  std::string log(const std::string& name) { return test_support::read_file(dir_ / (name + ".log")); }
  // Reads the number up to the first space. The log must already have a line, or stoi throws.
  pid_t first_pid(const std::string& name) { return std::stoi(log(name)); }

  test_support::TempDir dir_;
  voice_call::View view_;
  // Declared last and so destroyed first, while the view its coroutines use still exists.
  platform::Runtime runtime_{2};
};

// The tone goes to the default output: the player gets an empty target.
TEST_F(WorkerSteps, TheSpeakerTestRingsThreeSecondsOnTheDefaultOutput) {
  const std::string tone = (fs::read_symlink("/proc/self/exe").parent_path() / "quorbit-ring.oga").string();
  {
    // exec keeps the shell's pid, so the logged one is that of the sleep. It would last 30
    // seconds, so the step has to end it.
    write_tool("pw-play", "exec sleep 30");
    auto started = Clock::now();
    auto done = start(microphone_test::test_speaker(view_));
    ASSERT_TRUE(await_file(dir_ / "pw-play.log"));
    auto during = view_.snapshot();
    EXPECT_EQ(during.status, speaker_start_text);
    EXPECT_TRUE(during.active);
    EXPECT_EQ(during.caller, "");

    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    done.get();
    auto took = Clock::now() - started;
    EXPECT_GE(took, 3s);
    // Well under the tool's 30 seconds, which shows that the step did not wait for the player to
    // end.
    EXPECT_LT(took, 6s);
    auto after = view_.snapshot();
    EXPECT_EQ(after.status,
              "Playback test ended. Confirm you heard the tone through the selected headset.");
    EXPECT_FALSE(after.active);
    EXPECT_TRUE(after.muted);
    std::string calls = log("pw-play");
    // Cuts the first logged call from the space after the pid to the end of its line.
    EXPECT_EQ(calls.substr(calls.find(' '), calls.find('\n') - calls.find(' ')),
              " [--target] [] [" + tone + "]");
    EXPECT_FALSE(process_exists(first_pid("pw-play"))) << "the tone stopped with the test";
  }
}

TEST_F(WorkerSteps, TheSpeakerTestReportsAPlayerFailure) {
  write_tool("pw-play", "exit 3");
  auto done = start(microphone_test::test_speaker(view_));
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  done.get();
  auto after = view_.snapshot();
  EXPECT_EQ(after.status, "Playback test failed: Ringer playback exited with exit status: 3");
  EXPECT_FALSE(after.active);
}

}  // namespace
