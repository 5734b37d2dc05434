// SecretToolKeyring against stand-ins for `timeout` (and so secret-tool):
// the exact command lines, the streams, and how every way the tool can end
// maps to an outcome.
#include "voice_identity/keyring.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/settings.hpp"
#include "support/temp_dir.hpp"
#include "voice_identity/base64.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using voice_identity::Lookup;
using voice_identity::NotFound;
using voice_identity::SecretToolKeyring;

// platform::settings() is read once per process, so the fixture tool
// directory is in the environment before any test starts; each test then
// writes the `timeout` it needs into it.
struct ToolDir {
  // Initialised before the constructor body runs, so the directory already exists when its path is
  // exported.
  test_support::TempDir dir;
  ToolDir() { ::setenv("QUORBIT_TOOL_DIR", dir.path().c_str(), 1); }
};
const ToolDir tools;

// The stand-in records its arguments (one per line), where its three
// standard streams lead, and what it read from stdin; then runs `behaviour`.
void install_timeout(const std::string& behaviour) {
  test_support::write_script(
      tools.dir / "timeout",
      "here=$(dirname \"$0\")\n"
      "printf '%s\\n' \"$@\" > \"$here/argv\"\n"
      "printf '%s\\n' \"$(readlink /proc/$$/fd/0)\" \"$(readlink /proc/$$/fd/1)\" "
      "\"$(readlink /proc/$$/fd/2)\" > \"$here/streams\"\n"
      "cat > \"$here/stdin\"\n" +
          behaviour + "\n");
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::string text = read_file(file);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string b64(const std::string& bytes) {
  return voice_identity::base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size());
}

platform::SecureBuffer secret(const std::string& bytes) {
  platform::SecureBuffer b;
  b.append(bytes.data(), bytes.size());
  return b;
}

// 32 bytes, the length of a signing seed. Base64 turns them into 11 groups of 4 characters, 44 in
// all, the last one padding.
const std::string seed(32, '\x5a');
constexpr const char* unavailable = voice_identity::keyring_unavailable_text;
constexpr const char* store_failed = voice_identity::keyring_store_failed_text;
// Spelled out here, unlike the two texts above that come from the header, so a change of wording
// in the decoder fails these tests.
constexpr const char* invalid_b64 = "The text is not valid standard Base64.";

class SecretToolKeyringTest : public ::testing::Test {
 protected:
  // The back end ignores SIGPIPE; a tool that quits early must not kill us.
  void SetUp() override { old_pipe_ = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override {
    ::signal(SIGPIPE, old_pipe_);
    fs::remove(tools.dir / "timeout");
  }
  sighandler_t old_pipe_ = SIG_DFL;
  SecretToolKeyring keyring_;
};

TEST_F(SecretToolKeyringTest, ToolsComeFromTheFixtureDirectory) {
  // Guards the rest of this file: the real keyring is never touched here.
  EXPECT_EQ(platform::settings().timeout, (tools.dir / "timeout").string());
  EXPECT_EQ(platform::settings().secret_tool, (tools.dir / "secret-tool").string());
  EXPECT_FALSE(platform::settings().keyring_application.empty());
}

TEST_F(SecretToolKeyringTest, LookupCommandLineAndStreams) {
  // Exit status 1 with nothing on either stream is the ordinary "not found" result, which is why
  // ok() holds below.
  install_timeout("exit 1");
  auto r = keyring_.lookup("install id with spaces");
  ASSERT_TRUE(r.ok()) << r.message();
  // "$@" leaves out the program name, so the list starts with the options of timeout: 25 seconds
  // for the tool, then 2 more before it is killed. The id with spaces must arrive as one entry,
  // which shows that no shell splits it on the way.
  const std::vector<std::string> expected{
      "--kill-after=2s", "25s", (tools.dir / "secret-tool").string(), "lookup", "application",
      platform::settings().keyring_application, "installation", "install id with spaces"};
  EXPECT_EQ(lines_of(tools.dir / "argv"), expected);
  const auto streams = lines_of(tools.dir / "streams");
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0], "/dev/null");
  // A pipe's link reads "pipe:" followed by a number that changes from run to run, so only the
  // prefix is compared. Both output streams must be captured, since a message on stderr turns exit
  // status 1 from "not found" into an error.
  EXPECT_EQ(streams[1].rfind("pipe:", 0), 0u) << streams[1];
  EXPECT_EQ(streams[2].rfind("pipe:", 0), 0u) << streams[2];
}

// Exit status 0 means found: stdout is trimmed and decoded, and stderr is ignored. Exit status 1
// means not found only if both streams stayed empty. Any other ending tested here gives the
// unavailable text.
TEST_F(SecretToolKeyringTest, LookupOutcomes) {
  struct Case {
    const char* name;
    std::string behaviour;
    // Each row sets exactly one of found, not_found and error. An empty string here is a secret of
    // zero bytes, which differs from nullopt.
    std::optional<std::string> found;  // decoded bytes
    bool not_found;
    const char* error;
  };
  const std::string seed_text = b64(seed);
  // The lookup does not check the length, so 31 bytes pass. The lone line feed shows that
  // emptiness is judged on the raw output, before trimming. Status 124 is what timeout returns at
  // its limit, and 137 is 128 + 9 for SIGKILL; "kill -9 $$" instead ends the process by a real
  // signal, with no exit code.
  const Case cases[] = {
      {"found", "printf '%s' " + seed_text, seed, false, nullptr},
      {"found with line feed", "printf '%s\\n' " + seed_text, seed, false, nullptr},
      {"found with ASCII white space around",
       "printf ' \\t\\r\\n\\f%s\\r\\n\\t ' " + seed_text, seed, false, nullptr},
      {"found, noise on stderr", "printf '%s' " + seed_text + "; echo warning >&2", seed, false,
       nullptr},
      {"found, any length", "printf '%s' " + b64(std::string(31, 'x')), std::string(31, 'x'),
       false, nullptr},
      {"found, empty secret", "exit 0", std::string(), false, nullptr},
      {"garbage", "printf 'not base64!'", std::nullopt, false, invalid_b64},
      {"padding missing", "printf 'Zm8'", std::nullopt, false, invalid_b64},
      {"vertical tab is not trimmed", "printf '\\v%s' " + seed_text, std::nullopt, false,
       invalid_b64},
      {"not found", "exit 1", std::nullopt, true, nullptr},
      {"locked: exit 1 with a message",
       "echo 'secret-tool: Cannot get secret of a locked object' >&2; exit 1", std::nullopt, false,
       unavailable},
      {"exit 1 with output", "printf '%s' " + seed_text + "; exit 1", std::nullopt, false,
       unavailable},
      {"exit 1 with a lone line feed", "echo; exit 1", std::nullopt, false, unavailable},
      {"time limit reached", "exit 124", std::nullopt, false, unavailable},
      {"killed after the grace period", "exit 137", std::nullopt, false, unavailable},
      {"killed by a signal", "kill -9 $$", std::nullopt, false, unavailable},
      {"other exit code", "exit 2", std::nullopt, false, unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_timeout(c.behaviour);
    auto r = keyring_.lookup("install-1");
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message();
    if (c.not_found) {
      EXPECT_TRUE(std::holds_alternative<NotFound>(*r));
    } else {
      // Stops the test here on the wrong alternative, since std::get would throw.
      ASSERT_TRUE(std::holds_alternative<platform::SecureBuffer>(*r));
      EXPECT_EQ(std::get<platform::SecureBuffer>(*r).view(), *c.found);
    }
  }
}

TEST_F(SecretToolKeyringTest, StoreCommandLineStreamsAndSecretText) {
  install_timeout("exit 0");
  auto r = keyring_.store("install-7", secret(seed));
  ASSERT_TRUE(r.ok()) << r.message();
  // The secret must not be among the arguments, where other processes could read it; it travels on
  // stdin alone. The label contains spaces and is still a single argument.
  const std::vector<std::string> expected{"--kill-after=2s",
                                          "25s",
                                          (tools.dir / "secret-tool").string(),
                                          "store",
                                          "--label=Quorbit device identity",
                                          "application",
                                          platform::settings().keyring_application,
                                          "installation",
                                          "install-7"};
  EXPECT_EQ(lines_of(tools.dir / "argv"), expected);
  // 44 characters, no line feed.
  EXPECT_EQ(read_file(tools.dir / "stdin"), b64(seed));
  const auto streams = lines_of(tools.dir / "streams");
  ASSERT_EQ(streams.size(), 3u);
  // The reverse of a lookup: stdin is the pipe and both outputs are discarded, so the exit status
  // alone decides the outcome.
  EXPECT_EQ(streams[0].rfind("pipe:", 0), 0u) << streams[0];
  EXPECT_EQ(streams[1], "/dev/null");
  EXPECT_EQ(streams[2], "/dev/null");
}

TEST_F(SecretToolKeyringTest, StoreOutcomes) {
  struct Case {
    const char* name;
    const char* behaviour;
    const char* error;  // nullptr: stored
  };
  // Unlike a lookup, a store has no special meaning for status 1: every failure of a tool that did
  // start gives the same text, and the message of the refused case is lost on the null device.
  const Case cases[] = {
      {"stored", "exit 0", nullptr},
      {"refused", "echo 'Cannot create an item in a locked collection' >&2; exit 1", store_failed},
      {"time limit reached", "exit 124", store_failed},
      {"killed after the grace period", "exit 137", store_failed},
      {"killed by a signal", "kill -9 $$", store_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install_timeout(c.behaviour);
    auto r = keyring_.store("install-1", secret(seed));
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << r.message();
    }
    // The whole secret was handed over before the tool decided.
    EXPECT_EQ(read_file(tools.dir / "stdin"), b64(seed));
  }
}

// Writes its own script because the cat in install_timeout would read the secret.
TEST_F(SecretToolKeyringTest, ToolThatNeverReadsIsAnErrorNotACrash) {
  // The key is in the pipe before the tool starts, so a tool that closes it
  // unread fails the store by its status, never by a broken pipe.
  test_support::write_script(tools.dir / "timeout", "exec 0<&-\nexit 1\n");
  auto r = keyring_.store("install-1", secret(seed));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), store_failed);
}

TEST_F(SecretToolKeyringTest, MissingToolIsReportedWithTheSystemText) {
  ASSERT_FALSE(fs::exists(tools.dir / "timeout"));
  auto found = keyring_.lookup("install-1");
  ASSERT_FALSE(found.ok());
  // A tool that cannot be started is reported with the system's error text, not with the
  // unavailable or store-failed texts used once it has run.
  EXPECT_EQ(found.message(), "No such file or directory");
  auto stored = keyring_.store("install-1", secret(seed));
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.message(), "No such file or directory");
}

}  // namespace
