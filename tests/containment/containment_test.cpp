// Every test runs under tests/support/in-pidns.sh, so whatever it starts dies
// with it: here a command under that launcher starts daemons that leave its
// process group and session, then dies by SIGKILL (or its launcher does, as on
// a CTest timeout), and no process of it may remain.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/backend_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The names (comm) of the processes whose environment holds `mark` as a whole
// entry: everything the launched command started inherits it.
std::vector<std::string> marked_processes(const std::string& mark) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream environ(it->path() / "environ");
    bool marked = false;
    for (std::string entry; !marked && std::getline(environ, entry, '\0');) marked = entry == mark;
    if (!marked) continue;
    std::ifstream comm(it->path() / "comm");
    std::string name;
    std::getline(comm, name);
    found.push_back(name);
  }
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += name + " ";
  return text;
}

// One line from `fd`, or what came before the deadline.
std::string read_line(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    if (::read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

enum class Death { command_killed, launcher_killed };

struct Case {
  const char* name;
  std::string script;  // run by /bin/sh under the launcher; says "ready" once its daemons run
  bool in_keyring_session;
  std::vector<std::string> daemons;  // names that must be running before the kill
  Death death;
};

// A daemon of its own session and process group, whose parent has exited.
const std::string double_fork =
    "( setsid sh -c 'exec sleep 600' </dev/null >/dev/null 2>&1 & ); echo ready; ";

TEST(Containment, NothingALaunchedCommandStartedOutlivesIt) {
  const Case cases[] = {
      {"a double-forked daemon, the command killed", double_fork + "read go; kill -KILL $$", false,
       {"sleep"}, Death::command_killed},
      {"a double-forked daemon, the launcher killed", double_fork + "exec sleep 600", false,
       {"sleep"}, Death::launcher_killed},
      // gnome-keyring-daemon forks twice and leaves the session's process
      // group, beyond the reach of with-keyring.sh's own clean-up.
      {"a keyring session, the launcher killed", "echo ready; exec sleep 600", true,
       {"dbus-daemon", "gnome-keyring-d"}, Death::launcher_killed},
  };
  const fs::path launcher = test_support::tests_source_dir() / "support/in-pidns.sh";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir home;
    const std::string mark =
        "QUORBIT_CONTAINMENT=" + std::to_string(::getpid()) + "-" + std::to_string(++n);
    std::vector<std::string> argv{"/bin/sh", launcher.string()};
    if (c.in_keyring_session)
      argv.insert(argv.end(), {"/bin/sh", test_support::with_keyring_script().string()});
    argv.insert(argv.end(), {"/bin/sh", "-c", c.script});
    auto child = platform::Child::spawn(
        argv, platform::Stream::pipe, platform::Stream::pipe, platform::Stream::inherit,
        {"PATH=/usr/bin:/bin", "HOME=" + home.path().string(),
         "XDG_DATA_HOME=" + (home / "data").string(), mark});
    ASSERT_TRUE(child) << child.message();

    ASSERT_EQ(read_line(child->output().get(), 30s), "ready");
    // The daemons really run (a background start may lag behind "ready"),
    // so their absence afterwards means something.
    auto all_running = [&](const std::vector<std::string>& running) {
      return std::all_of(c.daemons.begin(), c.daemons.end(), [&](const std::string& daemon) {
        return std::find(running.begin(), running.end(), daemon) != running.end();
      });
    };
    std::vector<std::string> running = marked_processes(mark);
    for (const auto deadline = Clock::now() + 10s;
         !all_running(running) && Clock::now() < deadline; running = marked_processes(mark))
      std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(all_running(running)) << "running: " << joined(running);

    if (c.death == Death::command_killed) {
      ASSERT_EQ(::write(child->input().get(), "go\n", 3), 3);
      auto status = child->wait();
      ASSERT_TRUE(status) << status.message();
      EXPECT_EQ(*status, (platform::ExitStatus{true, 128 + SIGKILL}));
    } else {
      child->kill();
    }

    std::vector<std::string> left = marked_processes(mark);
    for (const auto deadline = Clock::now() + 10s; !left.empty() && Clock::now() < deadline;
         left = marked_processes(mark))
      std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(left.empty()) << "still running: " << joined(left);
  }
}

}  // namespace
