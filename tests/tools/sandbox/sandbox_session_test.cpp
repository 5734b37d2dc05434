// The sandbox as a front-end developer meets it in a terminal: what reaches
// standard output, how it ends, Echo calling you, what a signal leaves behind,
// and a call placed behind a burst of idle mutes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <set>

#include "platform/json.hpp"
#include "support/backend_process.hpp"
#include "support/call_device.hpp"
#include "support/pipewire_session.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool is_state(const json& e) { return e.value("event", "") == "state"; }

// The returned predicate holds its own copy of `status`, so it may outlive the argument.
std::function<bool(const json&)> status_is(const std::string& status) {
  return [status](const json& e) { return is_state(e) && e.value("status", "") == status; };
}

bool is_poll(const json& e) {
  return e.value("event", "") == "diagnostic" && e.value("route", "") == "/v2/poll";
}

// A sandbox with a private PipeWire session of its own (no desktop here),
// ready, with Echo among its contacts.
class SandboxSession : public ::testing::Test {
 protected:
  // Returns once the sandbox reports ready and lists Echo. A failed ASSERT leaves only this
  // function, so each test checks HasFatalFailure() before it goes on.
  void start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), QUORBIT_SANDBOX);
    sandbox_.emplace(args, test_support::environment_for_session(no_desktop_.path()));
    auto first = sandbox_->next_event(120s);
    ASSERT_TRUE(first) << "the sandbox wrote no event";
    EXPECT_EQ(first->value("event", ""), "identity");
    your_id_ = first->value("installation", "");
    ASSERT_TRUE(sandbox_->wait_for(
        [&](const json& e) {
          if (!is_state(e) || !e.value("ready", false)) return false;
          // A named copy, because items() only refers to the object: called on a temporary in the
          // loop header, it would be left dangling.
          const json contacts = e.value("contacts", json::object());
          for (const auto& [id, name] : contacts.items())
            if (name == "Echo") echo_id_ = id;
          return !echo_id_.empty();
        },
        60s));
  }

  // Every process below the sandbox, now.
  std::set<pid_t> helpers() {
    // Walks the process tree from the sandbox, which is not itself in the result. A pid is queued
    // only when newly inserted, so none is visited twice and the walk ends. Processes may come and
    // go meanwhile.
    std::set<pid_t> found;
    std::vector<pid_t> pending{sandbox_->pid()};
    while (!pending.empty()) {
      const pid_t pid = pending.back();
      pending.pop_back();
      for (const auto& child : test_support::child_processes(pid))
        if (found.insert(child.pid).second) pending.push_back(child.pid);
    }
    return found;
  }

  // Your back end, not Echo's: the one whose data holds your installation id.
  std::optional<pid_t> your_backend() {
    for (pid_t pid : helpers()) {
      auto comm = test_support::read_proc_file("/proc/" + std::to_string(pid) + "/comm");
      // Compared as a prefix because comm ends in a newline. The kernel keeps at most 15
      // characters of a name, exactly the length of this one, so a longer prefix would never
      // match.
      if (!comm || comm->rfind("quorbit-backend", 0) != 0) continue;
      auto environ = test_support::read_proc_file("/proc/" + std::to_string(pid) + "/environ");
      const std::string key = std::string("XDG_DATA_HOME=");
      // environ is a run of NUL-terminated entries. A last entry without its NUL is taken to the
      // end, and a file that could not be read skips the loop.
      for (std::size_t at = 0; environ && at < environ->size();) {
        const auto end = environ->find('\0', at);
        const std::string entry = environ->substr(at, end - at);
        at = end == std::string::npos ? environ->size() : end + 1;
        if (entry.rfind(key, 0) != 0) continue;
        std::error_code ec;
        const auto id_file = std::filesystem::path(entry.substr(key.size())) / "Quorbit/Beta/installation-id.txt";
        if (!std::filesystem::exists(id_file, ec)) continue;
        std::string id = test_support::read_file(id_file);
        // Strips trailing newlines. For an empty file find_last_not_of gives npos, npos + 1 wraps
        // to 0, and the id stays empty.
        id.erase(id.find_last_not_of("\n") + 1);
        if (id == your_id_) return pid;
      }
    }
    return std::nullopt;
  }

  // Whether every line on standard output was an event.
  void expect_only_events() {
    for (const auto& line : sandbox_->lines()) {
      json e = json::parse(line, nullptr, false);
      EXPECT_TRUE(e.is_object() && e.contains("event")) << "not an event on standard output: " << line;
    }
  }

  // Declared before sandbox_ and so destroyed after it: the runtime directory named in the
  // sandbox's environment outlasts the process handle.
  test_support::TempDir no_desktop_;
  std::optional<test_support::BackendProcess> sandbox_;
  std::string echo_id_;
  std::string your_id_;
  json last_connected_;  // the "Connected" state of the last call
};

TEST_F(SandboxSession, ShowsIdlePollsOnlyWhenVerboseAndEndsWithTheBackEnd) {
  struct Case {
    bool verbose;
    bool kill_backend;  // else quit
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.verbose ? "--verbose, back end killed" : "quiet, quit");
    start(c.verbose ? std::vector<std::string>{"--verbose"} : std::vector<std::string>{});
    if (HasFatalFailure()) return;
    // About five polls go out in three seconds.
    int polls = 0;
    const auto until = Clock::now() + 3s;
    while (Clock::now() < until)
      if (auto e = sandbox_->next_event(100ms); e && is_poll(*e)) ++polls;
    // Two of the expected five are enough, which leaves room for a slow machine.
    if (c.verbose) EXPECT_GE(polls, 2);
    else EXPECT_EQ(polls, 0);

    if (c.kill_backend) {
      auto backend = your_backend();
      ASSERT_TRUE(backend) << "your back end was not found";
      ::kill(*backend, SIGKILL);
    } else {
      sandbox_->send(R"({"action":"quit"})");
    }
    auto status = sandbox_->wait_exit(60s);
    ASSERT_TRUE(status) << "the sandbox outlived its back end";
    EXPECT_TRUE(status->exited);
    if (c.kill_backend) EXPECT_NE(status->code, 0);
    else EXPECT_EQ(status->code, 0);
    // Reads on until a second passes without a line, so that what was written on the way out is
    // checked too.
    while (sandbox_->next_line(1s)) {
    }
    expect_only_events();
    sandbox_.reset();
  }
}

TEST_F(SandboxSession, EchoCallsYouToAnswerDeclineOrMiss) {
  start();
  if (HasFatalFailure()) return;
  // Matches a state event with `incoming` set; a state without that field does not count as
  // ringing.
  auto rings = [](const json& e) { return is_state(e) && e.value("incoming", false); };

  sandbox_->send(":call-me");
  ASSERT_TRUE(sandbox_->wait_for(rings, 60s)) << "Echo's call never rang";
  sandbox_->send(R"({"action":"decline"})");
  EXPECT_TRUE(sandbox_->wait_for(status_is("Declined"), 30s));

  sandbox_->send(":call-me");
  ASSERT_TRUE(sandbox_->wait_for(rings, 60s));
  sandbox_->send(R"({"action":"answer"})");
  EXPECT_TRUE(sandbox_->wait_for(status_is("Connected"), 60s)) << "answering Echo did not connect";
  sandbox_->send(R"({"action":"hangup"})");
  EXPECT_TRUE(sandbox_->wait_for(status_is("Ended"), 30s));

  // Left ringing, Echo gives up after the seconds asked for.
  sandbox_->send(":call-me 2");
  // Nobody answers this one, so the call has to end by itself, with a status other than that of a
  // declined or hung-up call.
  ASSERT_TRUE(sandbox_->wait_for(rings, 60s));
  EXPECT_TRUE(sandbox_->wait_for(status_is("Call ended or unanswered"), 30s)) << "the missed call kept ringing";
  expect_only_events();
}

TEST_F(SandboxSession, ASignalStopsEveryHelperItStarted) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    start();
    if (HasFatalFailure()) return;
    // Taken before the signal: once the sandbox has gone, helpers it left behind get another
    // parent and could no longer be found below it.
    const auto started = helpers();
    // At least the service, the STUN server, two keyrings' D-Bus and two PipeWire sessions.
    ASSERT_GE(started.size(), 6u);
    ::kill(sandbox_->pid(), signal);
    auto status = sandbox_->wait_exit(60s);
    ASSERT_TRUE(status) << "the sandbox did not end";
    // The sandbox must catch the signal and exit by itself, with the shell's code for it: 143 for
    // SIGTERM (15), 129 for SIGHUP (1).
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 128 + signal);
    std::set<pid_t> left;
    const auto deadline = Clock::now() + 10s;
    do {
      left.clear();
      // Signal 0 only asks whether the pid exists. A zombie, state Z after the name in stat, has
      // already stopped and merely awaits reaping, so it does not count; nor does a process whose
      // stat vanished between the two looks.
      for (pid_t pid : started)
        if (::kill(pid, 0) == 0 && test_support::read_proc_file("/proc/" + std::to_string(pid) + "/stat")
                                           .value_or(") Z").find(") Z") == std::string::npos)
          left.insert(pid);
      if (!left.empty()) std::this_thread::sleep_for(100ms);
    } while (!left.empty() && Clock::now() < deadline);
    for (pid_t pid : left) {
      auto comm = test_support::read_proc_file("/proc/" + std::to_string(pid) + "/comm");
      ADD_FAILURE() << "still running: " << pid << " " << comm.value_or("?");
    }
    sandbox_.reset();
  }
}

// Each idle mute used to wait for the next poll when others were queued
// behind it: forty of them held a call back by about twenty seconds.
TEST_F(SandboxSession, ACallBehindABurstOfIdleMutesConnectsAboutAsSoonAsOneWithout) {
  start();
  if (HasFatalFailure()) return;
  const std::string call = platform::to_text(json{{"action", "call"}, {"peer", echo_id_}});
  // Times from just before the write to "Connected", then hangs up and waits for "Ended" so that
  // the next call starts from idle. The time is taken before the hangup, which therefore does not
  // count. Gives nothing when either wait fails.
  auto connect_time = [&](const std::string& written) -> std::optional<Clock::duration> {
    const auto sent = Clock::now();
    sandbox_->send_raw(written);
    auto connected = sandbox_->wait_for(status_is("Connected"), 90s);
    if (!connected) return std::nullopt;
    const auto took = Clock::now() - sent;
    last_connected_ = *connected;
    sandbox_->send(R"({"action":"hangup"})");
    if (!sandbox_->wait_for(status_is("Ended"), 30s)) return std::nullopt;
    return took;
  };
  auto plain = connect_time(call + "\n");
  ASSERT_TRUE(plain) << "the first call to Echo failed";
  // The default is the value that fails, here and in the last check, so a state without `muted`
  // cannot pass.
  EXPECT_FALSE(last_connected_.value("muted", true));

  std::string burst;
  constexpr int toggles = 40;  // ends muted
  // Even turns unmute and odd ones mute, so the last, 39, mutes. An odd number of toggles would
  // end unmuted and break the final check.
  for (int i = 0; i < toggles; ++i)
    burst += i % 2 == 0 ? "{\"action\":\"mute\",\"muted\":false}\n" : "{\"action\":\"mute\",\"muted\":true}\n";
  auto behind = connect_time(burst + call + "\n");
  ASSERT_TRUE(behind) << "the call behind the mutes failed";
  RecordProperty("plain_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*plain).count()));
  RecordProperty("behind_mutes_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(*behind).count()));
  // The 5 s allow for ordinary variation between two calls, yet stay far below the twenty seconds
  // that a wait for each mute would cost.
  EXPECT_LT(*behind, *plain + 5s) << "the mutes held the call back";
  EXPECT_TRUE(last_connected_.value("muted", false)) << "the call did not start with the last mute's setting";
}

}  // namespace
