// Identity::prepare() with the real desktop keyring: gnome-keyring in a
// private D-Bus session, run through the build's real timeout and secret-tool.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/process.hpp"
#include "platform/settings.hpp"
#include "platform/unique_fd.hpp"
#include "support/backend_process.hpp"
#include "support/temp_dir.hpp"
#include "voice_identity/base64.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ToolRun {
  platform::ExitStatus status;
  std::string out;
};

// Runs argv with env in a process group of its own (stdin on the null device,
// stdout captured) and, once its first process has ended or the deadline
// has passed, kills whatever is left in the group: a keyring daemon that
// D-Bus activation started during the session can outlive it, holding our
// output streams open.
ToolRun run_session(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::chrono::seconds limit = 90s) {
  std::vector<std::string> grouped{"/usr/bin/setsid"};
  grouped.insert(grouped.end(), argv.begin(), argv.end());
  auto child = platform::Child::spawn(grouped, platform::Stream::null, platform::Stream::pipe,
                                      platform::Stream::inherit, env);
  if (!child) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << child.message();
    return {};
  }
  // Readable once the process has ended; it stays unreaped until wait(), so
  // its id (the group's id) cannot be reused before the group is killed.
  platform::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, child->pid(), 0)));
  if (!ended.valid()) {
    ADD_FAILURE() << "pidfd_open: " << platform::os_error_text(errno);
    return {};
  }
  const int out = child->output().get();
  ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
  ToolRun run;
  char chunk[4096];
  const auto drain = [&] {
    for (;;) {
      ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n > 0) {
        run.out.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return n == 0;  // true: end of output
      }
    }
  };
  const auto deadline = Clock::now() + limit;
  pollfd fds[2] = {{ended.get(), POLLIN, 0}, {out, POLLIN, 0}};
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) {
      ADD_FAILURE() << argv.back() << " did not finish in " << limit.count() << " s";
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0 && drain()) fds[1].fd = -1;
  }
  drain();
  ::kill(-child->pid(), SIGKILL);
  auto status = child->wait();
  if (status) run.status = *status;
  return run;
}

std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    ::lstat(e.path().c_str(), &st);
    files[fs::relative(e.path(), root)] =
        (e.is_regular_file() ? test_support::read_file(e.path()) : std::string("<dir>")) +
        " inode " + std::to_string(st.st_ino) + " mtime " + std::to_string(st.st_mtim.tv_sec) +
        "." + std::to_string(st.st_mtim.tv_nsec) + " mode " + std::to_string(st.st_mode & 07777);
  }
  return files;
}

class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-run-session",
                             "/usr/bin/secret-tool", "/usr/bin/timeout", "/usr/bin/setsid"}) {
      ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing; run scripts/install-deps.sh";
    }
    fs::create_directory(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    env_ = test_support::backend_env(home_.path());
    // A runtime directory of our own, removed with the rest.
    env_.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
  }

  // argv inside a fresh keyring session over the same keyring files.
  ToolRun in_session(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"/bin/sh", test_support::with_keyring_script().string()});
    return run_session(argv, env_);
  }

  platform::json prepare() {
    ToolRun run = in_session({VOICE_IDENTITY_PROBE});
    auto line = platform::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(line.is_discarded()) << run.out;
    EXPECT_EQ(run.status.success(), line.contains("installation_id")) << run.out;
    return line;
  }

  ToolRun secret_tool(const std::string& verb, const std::string& id) {
    return in_session({"secret-tool", verb, "application",
                       platform::settings().keyring_application, "installation", id});
  }

  test_support::TempDir home_;
  std::vector<std::string> env_;
};

TEST_F(RealKeyring, FirstRunThenSameKeyThenRefusalOnceTheKeyIsGone) {
  const fs::path state = home_ / "data/Quorbit";

  // First run: id, key and binding are created.
  const platform::json first = prepare();
  ASSERT_TRUE(first.contains("installation_id")) << first.dump();
  const std::string id = first["installation_id"];
  const std::string public_key = first["public_key_b64"];
  EXPECT_EQ(test_support::read_file(state / "Beta/installation-id.txt"), id + "\n");
  EXPECT_EQ(test_support::read_file(state / "Voice/device-binding.json"),
            R"({"installation_id":")" + id + R"(","public_key_b64":")" + public_key + R"("})");

  // The keyring item: labelled, both attributes, a 44-character secret that
  // is the seed of the public key.
  // secret-tool prints the attributes on stderr.
  ToolRun search = in_session({"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", "secret-tool", "search",
                               "--all", "application", platform::settings().keyring_application});
  EXPECT_NE(search.out.find("label = Quorbit device identity"), std::string::npos) << search.out;
  EXPECT_NE(search.out.find("attribute.installation = " + id), std::string::npos) << search.out;
  ToolRun lookup = secret_tool("lookup", id);
  ASSERT_TRUE(lookup.status.success());
  std::string secret = lookup.out;
  while (!secret.empty() && secret.back() == '\n') secret.pop_back();
  EXPECT_EQ(secret.size(), 44u);
  auto seed = voice_identity::base64_decode(secret);
  ASSERT_TRUE(seed.ok()) << seed.message();
  ASSERT_EQ(seed->size(), 32u);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed->data());
  EXPECT_EQ(voice_identity::base64_encode(pk, sizeof pk), public_key);

  // Second start: the same identity, no file touched.
  const auto files = files_under(state);
  const platform::json second = prepare();
  EXPECT_EQ(second, first);
  EXPECT_EQ(files_under(state), files);

  // The key leaves the keyring while the binding stays: refused, and no new
  // key appears.
  ASSERT_TRUE(secret_tool("clear", id).status.success());
  const platform::json third = prepare();
  EXPECT_EQ(third, (platform::json{{"error",
                                    "Device key missing from keyring; restore the original "
                                    "keyring. Identity will not be replaced."}}));
  EXPECT_EQ(files_under(state), files);
  ToolRun gone = secret_tool("lookup", id);
  EXPECT_EQ(gone.status, (platform::ExitStatus{true, 1}));
  EXPECT_EQ(gone.out, "");
}

// The session's command runs only once the keyring answers, unlocked. Here
// the daemon comes up a second after "gnome-keyring-daemon --unlock" has
// returned, as it can on a loaded machine: a request sent in between would
// make D-Bus start a second daemon, one without the password.
TEST_F(RealKeyring, TheCommandStartsOnceTheKeyringIsServedAndUnlocked) {
  test_support::write_script(home_ / "slow/gnome-keyring-daemon",
                             "exec 3<&0\n"  // the password, kept for the late start
                             "( sleep 1; exec /usr/bin/gnome-keyring-daemon \"$@\" <&3 ) &\n");
  for (auto& entry : env_) {
    if (entry.rfind("PATH=", 0) == 0) entry.insert(5, (home_ / "slow").string() + ":");
  }
  const std::string owner =
      "dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus "
      "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
      "string:org.freedesktop.secrets; ";
  const std::string& app = platform::settings().keyring_application;
  // The first session makes the keyring; the second finds the item in it.
  ToolRun first = in_session({"/bin/sh", "-c",
                              owner + "printf seed | secret-tool store --label=l application " +
                                  app + " installation slow && echo stored"});
  EXPECT_EQ(first.out, "   boolean true\nstored\n");
  ToolRun second = in_session(
      {"/bin/sh", "-c", owner + "secret-tool lookup application " + app + " installation slow"});
  EXPECT_EQ(second.out, "   boolean true\nseed");

  // A keyring that does not unlock (another password): the command never runs.
  env_.push_back("QUORBIT_KEYRING_PASSWORD=not-the-password");
  ToolRun locked = in_session({"/bin/sh", "-c", "echo ran"});
  EXPECT_EQ(locked.status, (platform::ExitStatus{true, 97}));
  EXPECT_EQ(locked.out, "");
}

}  // namespace
