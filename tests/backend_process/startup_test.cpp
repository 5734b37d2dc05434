// The real back end, started as a child with its own data directory: start-up,
// its failures and the single-instance lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "support/backend_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json;
using test_support::BackendProcess;
using namespace std::chrono_literals;

// Takes the environment by value, so the caller's list stays as it was.
std::vector<std::string> with(std::vector<std::string> env, const std::string& entry) {
  env.push_back(entry);
  return env;
}

// lstat looks at the entry itself, so a symbolic link would not pass with its target's mode. The
// mask keeps the set-user-ID, set-group-ID and sticky bits, so a comparison with 0700 also fails
// if one of those is set.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Runs the back end without a keyring and returns its first event and exit status.
std::pair<json, platform::ExitStatus> start_and_fail(const std::vector<std::string>& env) {
  BackendProcess backend(env, /*with_keyring=*/false);
  auto event = backend.next_event(10s);
  auto status = backend.wait_exit(10s);
  // EXPECT is used because ASSERT cannot return from a function with a result. After a timeout the
  // defaults below stand in for the missing event or status, so the caller's comparisons never
  // read an empty optional.
  EXPECT_TRUE(event.has_value());
  EXPECT_TRUE(status.has_value());
  return {event.value_or(json()), status.value_or(platform::ExitStatus{})};
}

TEST(Startup, WritesTheIdentityThenAReadyState) {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
  test_support::TempDir home;
  BackendProcess backend(test_support::backend_env(home.path()));
  // next_event, not wait_for_event: the identity must be the very first line of output.
  auto identity = backend.next_event(30s);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->size(), 3u);
  EXPECT_EQ((*identity)["event"], "identity");
  EXPECT_EQ((*identity)["build"], "Linux Privacy & Setup candidate 3 / Windows 0.6.4 protocol");
  const std::string id = (*identity)["installation"];
  // The pattern is a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("install-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // The line itself: keys in byte order, compact.
  EXPECT_EQ(backend.lines().front(),
            "{\"build\":\"Linux Privacy & Setup candidate 3 / Windows 0.6.4 protocol\","
            "\"event\":\"identity\",\"installation\":\"" + id + "\"}");

  auto ready = backend.wait_for([](const json& e) { return e["event"] == "state" && e["ready"] == true; }, 30s);
  ASSERT_TRUE(ready) << "no ready state";
  // A device without contacts reports an empty object, not null or an array.
  EXPECT_EQ((*ready)["contacts"], json::object());
  EXPECT_TRUE((*ready)["ring_error"].is_null());

  const fs::path root = home / "data/Quorbit";
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "Voice"), 0700u);
  EXPECT_EQ(mode_of(root / "Beta"), 0700u);
  EXPECT_EQ(mode_of(root / "ubuntu-client.lock"), 0600u);
  // The file holds the same id that the event announced, followed by one newline.
  EXPECT_EQ(test_support::read_file(root / "Beta/installation-id.txt"), id + "\n");

  // Closing the input is the normal way to end the back end, hence exit status 0.
  backend.close_input();
  auto status = backend.wait_exit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (platform::ExitStatus{true, 0}));
}

TEST(Startup, ASecondStartWithTheSameStateIsTheSameDevice) {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
  test_support::TempDir home;
  const auto env = test_support::backend_env(home.path());
  std::string first_id, binding;
  {
    // The first session must be over before the second starts, because a running instance holds
    // the lock on this data directory. wait_exit confirms that, and the scope then drops the
    // process object.
    BackendProcess first(env);
    auto identity = first.wait_for_event("identity", 30s);
    ASSERT_TRUE(identity);
    first_id = (*identity)["installation"];
    first.close_input();
    ASSERT_TRUE(first.wait_exit(10s));
  }
  binding = test_support::read_file(home / "data/Quorbit/Voice/device-binding.json");
  ASSERT_FALSE(binding.empty());
  // The keyring of the first session is on disk under the same data directory.
  BackendProcess second(env);
  auto identity = second.wait_for_event("identity", 30s);
  ASSERT_TRUE(identity) << "second start failed";
  EXPECT_EQ((*identity)["installation"], first_id);
  // Compared byte for byte: the second start must reuse the stored binding, not write a new one.
  EXPECT_EQ(test_support::read_file(home / "data/Quorbit/Voice/device-binding.json"), binding);
}

// Lays out one directory per failure, then starts the back end with each environment in turn. Each
// start must give a single kind of answer: a fatal event with the exact message, then exit status
// 1.
TEST(Startup, FailuresBeforeTheIdentityAreFatal) {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
  test_support::TempDir home;
  // The environments are built from PATH alone, so HOME and XDG_DATA_HOME are exactly what a case
  // sets. The default serves a test run that has no PATH itself.
  const std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  fs::create_directories(home / "linked/real");
  // The link leads to a directory that this user does own, so the refusal must come from the link
  // itself.
  fs::create_directory_symlink(home / "linked/real", home / "linked/Quorbit");
  fs::create_directories(home / "locklink/Quorbit");
  test_support::write_file(home / "locklink/elsewhere", "untouched");
  // The target is an existing, writable file. A back end that followed the link could open it, and
  // the check after the loop would show whether its content had changed. The expected message is
  // the system's text for ELOOP, which open gives for a link under O_NOFOLLOW.
  fs::create_symlink(home / "locklink/elsewhere", home / "locklink/Quorbit/ubuntu-client.lock");
  test_support::write_file(home / "file/Quorbit", "not a directory");

  struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* message;
  };
  // An XDG_DATA_HOME that is set but empty or relative is an error even when HOME is a good
  // absolute path: there is no fallback to HOME. "HOME missing" appears when neither variable is
  // set.
  const Case cases[] = {
      {"empty XDG_DATA_HOME", {path, "HOME=" + home.path().string(), "XDG_DATA_HOME="},
       "Data path must be absolute"},
      {"relative HOME", {path, "HOME=relative/dir"}, "Data path must be absolute"},
      {"relative XDG_DATA_HOME", {path, "HOME=/tmp", "XDG_DATA_HOME=data"}, "Data path must be absolute"},
      {"neither set", {path}, "HOME missing"},
      {"state root is a link", {path, "XDG_DATA_HOME=" + (home / "linked").string()},
       "State directory is not owned by this user"},
      {"state root is a file", {path, "XDG_DATA_HOME=" + (home / "file").string()},
       "State directory is not owned by this user"},
      {"lock file is a link", {path, "XDG_DATA_HOME=" + (home / "locklink").string()},
       "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [event, status] = start_and_fail(c.env);
    EXPECT_EQ(event, (json{{"event", "fatal"}, {"message", c.message}}));
    EXPECT_EQ(status, (platform::ExitStatus{true, 1}));
  }
  // The refusals must leave nothing behind on the far side of either link.
  EXPECT_EQ(test_support::read_file(home / "locklink/elsewhere"), "untouched");
  EXPECT_FALSE(fs::exists(home / "linked/real/Voice"));
}

// The lock file's existence alone must not count as a running instance, or a crash would block
// later starts. The root directory goes from 0755 to 0700, and this is read after the identity
// event, when start-up has passed that point.
TEST(Startup, AnOpenStateRootIsTightenedAndAStaleLockFileReused) {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
  test_support::TempDir home;
  fs::create_directories(home / "data/Quorbit");
  ::chmod((home / "data/Quorbit").c_str(), 0755);
  test_support::write_file(home / "data/Quorbit/ubuntu-client.lock", "", 0600);  // left by a crash
  BackendProcess backend(test_support::backend_env(home.path()));
  ASSERT_TRUE(backend.wait_for_event("identity", 30s));
  EXPECT_EQ(mode_of(home / "data/Quorbit"), 0700u);
}

TEST(Startup, ASecondInstanceIsRefusedAndTheFirstCarriesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
  test_support::TempDir home;
  const auto env = test_support::backend_env(home.path());
  BackendProcess first(env);
  ASSERT_TRUE(first.wait_for_event("identity", 30s));

  // The first instance is still running here and holds the lock. The second start must be refused
  // for that reason, although it also has no keyring.
  auto [event, status] = start_and_fail(env);
  EXPECT_EQ(event, (json{{"event", "fatal"}, {"message", "Quorbit is already running or setup is busy"}}));
  EXPECT_EQ(status, (platform::ExitStatus{true, 1}));

  // An unknown command changes nothing but does get an answer, which makes it a handy sign of
  // life.
  first.send(R"({"action":"nonsense"})");
  auto reply = first.wait_for_event("error", 10s);
  ASSERT_TRUE(reply) << "the first instance stopped answering";
  EXPECT_EQ((*reply)["message"], "Unknown command");
}

TEST(Startup, IdentityFailuresAreFatalAndCreateNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
  test_support::TempDir home;
  // A binding without its installation id: the state must be restored, not replaced.
  test_support::write_file(home / "data/Quorbit/Voice/device-binding.json",
                           R"({"installation_id":"install-x","public_key_b64":"AAAA"})", 0600);
  BackendProcess backend(test_support::backend_env(home.path()));
  auto event = backend.next_event(30s);
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (json{{"event", "fatal"}, {"message", "Installation identity missing; restore existing state"}}));
  // A timeout gives an empty optional, which is unequal to the expected status, so no separate
  // check is needed.
  EXPECT_EQ(backend.wait_exit(10s), (platform::ExitStatus{true, 1}));
  EXPECT_FALSE(fs::exists(home / "data/Quorbit/Beta/installation-id.txt"));
}

TEST(Startup, ALockedKeyringIsFatalAndNoKeyIsMade) {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
  test_support::TempDir home;
  // Stands in for a locked keyring: the lookup fails with a message.
  test_support::write_script(home / "tools/timeout",
                             "case \"$4\" in store) echo store >> \"$0.log\";; esac\n"
                             "echo 'Cannot get secret of a locked object' >&2\nexit 1\n");
  // The tool directory makes the back end run the script above in place of the real timeout
  // command. The script fails on each call, and when its fourth argument is "store" it first notes
  // that in timeout.log beside itself.
  BackendProcess backend(with(test_support::backend_env(home.path()), "QUORBIT_TOOL_DIR=" + (home / "tools").string()),
                         /*with_keyring=*/false);
  auto event = backend.next_event(30s);
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (json{{"event", "fatal"},
                          {"message", "Ubuntu keyring unavailable or locked. Log into the desktop and "
                                      "unlock Passwords and Keys; no replacement key was created."}}));
  EXPECT_EQ(backend.wait_exit(10s), (platform::ExitStatus{true, 1}));
  // The log comes into being with the first attempt to store, so its absence proves that there was
  // none.
  EXPECT_FALSE(fs::exists(home / "tools/timeout.log")) << "a key was stored";
  EXPECT_FALSE(fs::exists(home / "data/Quorbit/Voice/device-binding.json"));
}

TEST(Startup, ABadRelayListStopsStartUpAndNeverShowsItsPassword) {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
  test_support::TempDir home;
  auto env = test_support::backend_env(home.path());
  env.push_back("QUORBIT_TURN_SERVERS=turn://ann:hunter2@192.0.2.9:3478?transport=udp "
                "turn://ann:hunter2@192.0.2.9:99999?transport=tcp");
  BackendProcess backend({"/bin/sh", test_support::with_keyring_script().string(),
                          test_support::backend_executable().string()},
                         env);
  std::vector<json> events;
  auto failed = backend.wait_for(
      [&](const json& e) {
        events.push_back(e);
        return e.value("event", "") == "state" && e.value("status", "").starts_with("Failed: ");
      },
      60s);
  ASSERT_TRUE(failed) << "start-up went on with a bad relay list";
  EXPECT_EQ((*failed)["status"], "Failed: TURN server 2 of the list has a port that is not a number from 1 to 65535.");
  EXPECT_EQ((*failed)["ready"], false);
  backend.send(R"({"action":"quit"})");
  EXPECT_TRUE(backend.wait_exit(20s));
  for (const auto& e : events) EXPECT_EQ(e.dump().find("hunter2"), std::string::npos) << e;
  for (auto e = backend.next_event(0ms); e; e = backend.next_event(0ms))
    EXPECT_EQ(e->dump().find("hunter2"), std::string::npos) << *e;
}

TEST(Startup, AHangingKeyringIsFatalOnceItsTimeLimitPassesAndNoKeyIsMade) {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
  test_support::TempDir home;
  // The real keyring of a private session, frozen (SIGSTOP) before the back
  // end starts: every request to it goes unanswered.
  const std::string freeze =
      "for p in $(pgrep -x gnome-keyring-d); do\n"
      "  tr '\\0' '\\n' < /proc/$p/environ 2>/dev/null |\n"
      "    grep -qx \"DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS\" && kill -STOP $p\n"
      "done\n"
      "exec \"$@\"\n";
  // pgrep is given "gnome-keyring-d" because the kernel cuts process names to 15 characters.
  // Matching the bus address limits the freeze to this session's keyring and spares the desktop's
  // own. The final exec turns the shell into the back end, so the exit status seen by the test is
  // the back end's.
  test_support::write_script(home / "freeze-keyring", freeze);
  // The order of the arguments matters: the freeze runs inside the private session, whose bus
  // address it needs, and before the back end, which must find the keyring already stopped.
  BackendProcess backend({"/bin/sh", test_support::with_keyring_script().string(),
                          (home / "freeze-keyring").string(),
                          test_support::backend_executable().string()},
                         test_support::backend_env(home.path()));
  const auto started = std::chrono::steady_clock::now();
  auto event = backend.next_event(60s);
  ASSERT_TRUE(event) << "the back end hung with the keyring";
  EXPECT_EQ((*event)["event"], "fatal");
  // rfind with position 0 can match at the start only, so this is a prefix test.
  EXPECT_EQ((*event)["message"].get<std::string>().rfind("Ubuntu keyring unavailable or locked.", 0), 0u)
      << *event;
  // The lower bound matters as much as the 60 s above: a keyring that is merely slow must get at
  // least 20 s to answer.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 20s) << "it gave up on a keyring that was only slow";
  EXPECT_EQ(backend.wait_exit(20s), (platform::ExitStatus{true, 1}));
  EXPECT_FALSE(fs::exists(home / "data/Quorbit/Voice/device-binding.json"));
}

// The counterpart of the skips above: this test needs root and the others refuse it, so the file
// takes two passes to run in full. The data directory must not even exist afterwards.
TEST(Startup, RootIsRefusedBeforeAnythingIsCreated) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: run by the test script's root pass";
  test_support::TempDir home;
  auto [event, status] = start_and_fail(test_support::backend_env(home.path()));
  EXPECT_EQ(event, (json{{"event", "fatal"}, {"message", "Run as your desktop user, not root"}}));
  EXPECT_EQ(status, (platform::ExitStatus{true, 1}));
  EXPECT_FALSE(fs::exists(home / "data"));
}

}  // namespace
