/*
 * Checks the JSON records a call leaves on disk: how it exited, how it ended and its audio
 * counters. Each test points XDG_DATA_HOME at its own temporary directory, calls the writers and
 * then reads the files back or lists them. The writers report nothing to their caller, so a
 * refused write shows only as a missing file. The last test covers the guard, which writes the
 * counters when it is destroyed.
 */
#include "voice_call/session/diagnostics.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace voice_call {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(077);  // as the process sets it at start
    env_.set("XDG_DATA_HOME", home_.path().string());
  }
  // The umask belongs to the whole process, so it must be put back for later tests.
  void TearDown() override { ::umask(old_umask_); }

  fs::path dir() const { return home_ / "Quorbit/Voice/Diagnostics"; }
  // Sorted because directory iteration has no fixed order. A directory that was never created
  // gives an empty list, just like an empty one.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    if (!fs::exists(dir())) return names;
    for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempDir home_;
  test_support::ScopedEnv env_;
  mode_t old_umask_ = 0;
};

TEST_F(Diagnostics, RecordsArePrettySortedAndEndWithoutALineFeed) {
  write_call_exit("c-1", "hangup_command", std::nullopt, "Connected");
  EXPECT_EQ(read_file(dir() / "c-1-exit.json"),
            "{\n"
            "  \"audio_recording_saved\": false,\n"
            "  \"build\": \"Linux Privacy & Setup candidate 3 / Windows 0.6.4 protocol\",\n"
            "  \"call_id\": \"c-1\",\n"
            "  \"connection_state\": \"Connected\",\n"
            "  \"error\": null,\n"
            "  \"exit_kind\": \"hangup_command\"\n"
            "}");

  // An empty reason stays an empty string, whereas the absent error above became null. The
  // differing file suffixes keep the records of one call apart.
  write_call_result("c-1", "declined", "");
  EXPECT_EQ(read_file(dir() / "c-1-result.json"),
            "{\n"
            "  \"audio_recording_saved\": false,\n"
            "  \"build\": \"Linux Privacy & Setup candidate 3 / Windows 0.6.4 protocol\",\n"
            "  \"call_id\": \"c-1\",\n"
            "  \"reason\": \"\",\n"
            "  \"state\": \"declined\"\n"
            "}");

  // The values follow the field order of Counts, from sent = 1 to duplicates_or_late = 6. The file
  // sorts by key, so they appear as 5, 3, 6, 4, 2, 1.
  write_diagnostic("c-1", Counts{1, 2, 3, 4, 5, 6});
  EXPECT_EQ(read_file(dir() / "c-1.json"),
            "{\n"
            "  \"audio_recording_saved\": false,\n"
            "  \"build\": \"Linux Privacy & Setup candidate 3 / Windows 0.6.4 protocol\",\n"
            "  \"call_id\": \"c-1\",\n"
            "  \"counters\": {\n"
            "    \"concealed\": 5,\n"
            "    \"decoded_samples\": 3,\n"
            "    \"duplicates_or_late\": 6,\n"
            "    \"nonzero_samples\": 4,\n"
            "    \"received\": 2,\n"
            "    \"sent\": 1\n"
            "  },\n"
            "  \"owner_observed_speech\": \"NOT_RECORDED\"\n"
            "}");
}

TEST_F(Diagnostics, ErrorTextIsKeptAndALaterRecordReplacesTheEarlierOne) {
  write_call_exit("c-2", "local_error", "Peer disconnected", "Failed");
  // Same file name as the line above: the record is replaced whole, so the old error text must not
  // linger.
  write_call_exit("c-2", "quit_command", std::nullopt, "Closed");
  auto record = platform::json::parse(read_file(dir() / "c-2-exit.json"));
  EXPECT_EQ(record["exit_kind"], "quit_command");
  EXPECT_EQ(record["error"], nullptr);

  write_call_exit("c-3", "local_error", "Peer disconnected", "Failed");
  EXPECT_EQ(platform::json::parse(read_file(dir() / "c-3-exit.json"))["error"], "Peer disconnected");
  EXPECT_EQ(files(), (std::vector<std::string>{"c-2-exit.json", "c-3-exit.json"}));
}

TEST_F(Diagnostics, DirectoryAndFilesArePrivate) {
  write_call_result("c-4", "ended", "hangup");
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The umask of 077 from SetUp also
  // applies here: it takes group and other bits off whatever mode is requested.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir() / "c-4-result.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Diagnostics, AnIdentifierThatIsNotOneFileNameWritesNothing) {
  for (const char* id : {"", ".", "..", "a/b", "../escape", "/tmp/x"}) {
    SCOPED_TRACE(id);
    write_call_exit(id, "local_error", std::nullopt, "New");
    write_call_result(id, "ended", "");
    write_diagnostic(id, Counts{});
  }
  EXPECT_EQ(files(), std::vector<std::string>{});
  // Where "../escape" would land if it were joined to the directory unchecked; files() does not
  // look there.
  EXPECT_FALSE(fs::exists(home_ / "Quorbit/Voice/escape-exit.json"));
  EXPECT_FALSE(fs::exists(home_ / "Quorbit/Voice/Diagnostics/a"));
}

TEST_F(Diagnostics, AnUnresolvableDataDirectoryOrUnwritableTextWritesNothingAndDoesNotFail) {
  {
    test_support::ScopedEnv env;
    env.unset("XDG_DATA_HOME");
    env.unset("HOME");
    write_call_exit("c-5", "local_error", std::nullopt, "New");
    // The XDG rules require an absolute path. A relative one would create directories under the
    // current directory, which the last check looks for.
    env.set("XDG_DATA_HOME", "relative/path");
    write_call_result("c-5", "ended", "");
  }
  // Text that is not UTF-8 cannot be serialised.
  write_call_exit("c-6", "local_error", std::string("bad \xff text"), "New");
  // Looks under home_ whatever the environment says, so it covers the write after the inner block
  // as well.
  EXPECT_EQ(files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists("relative"));
}

TEST_F(Diagnostics, ALinkPlantedInPlaceOfARecordIsNotFollowed) {
  fs::create_directories(dir());
  test_support::write_file(home_ / "elsewhere", "untouched");
  // The link carries the exact name the exit record will use; writing through it would change the
  // target's text.
  fs::create_symlink(home_ / "elsewhere", dir() / "c-7-exit.json");
  write_call_exit("c-7", "local_error", std::nullopt, "New");
  EXPECT_EQ(read_file(home_ / "elsewhere"), "untouched");
}

TEST_F(Diagnostics, TheGuardWritesTheCountersAsTheyAreWhenItGoes) {
  auto counts = std::make_shared<CountsCell>();
  {
    Diagnostic guard("c-8", counts);
    // Changed after the guard was built: the file must show 10 and 7, so the guard has to read the
    // shared cell on destruction, not copy it at the start.
    counts->update([](Counts& c) {
      c.sent = 10;
      c.received = 7;
    });
    EXPECT_FALSE(fs::exists(dir() / "c-8.json"));
  }
  auto record = platform::json::parse(read_file(dir() / "c-8.json"));
  EXPECT_EQ(record["counters"]["sent"], 10);
  EXPECT_EQ(record["counters"]["received"], 7);
}

}  // namespace
}  // namespace voice_call
