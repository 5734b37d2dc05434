/*
 * Checks how state files are written and read back, using real files in temporary directories.
 * publish_new must create a file complete or not at all: it accepts an existing file with the same
 * bytes, refuses one with different bytes, and leaves no temporary name behind, even when several
 * threads race for one target. load_installation_id must trim the stored text and tell an empty,
 * malformed or missing file apart by its error. The helpers look at mode, inode and directory
 * listing, because content alone would not reveal a replaced file or a leftover.
 */
#include "voice_identity/state_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using voice_identity::publish_new;

// Expected whenever the target already holds other bytes. Two tests compare against it, the race
// included, where it marks every writer that lost.
constexpr const char* differs = "Existing state differs; recovery is required";

// The mask drops the file type bits, so the result compares directly with values such as 0600.
// lstat describes a symbolic link itself and does not follow it.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A file swapped in by rename has a different inode from the one it replaces, even if the bytes
// are equal. Rewriting in place keeps the inode, so callers compare the content too.
ino_t inode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// Directory order is unspecified, hence a set. Comparing the whole set also catches a leftover
// whose random name a test could not predict.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// The back end runs with a 077 mask; these tests rely on it for file modes.
class StateFiles : public ::testing::Test {
 protected:
  // The mask belongs to the whole process, so the old one is kept and put back for the tests that
  // follow.
  void SetUp() override { old_mask_ = ::umask(077); }
  void TearDown() override { ::umask(old_mask_); }
  TempDir tmp_;
  mode_t old_mask_ = 0;
};

TEST_F(StateFiles, PublishCreatesMissingDirectoriesAndAPrivateCompleteFile) {
  const fs::path target = tmp_ / "root/Beta/installation-id.txt";
  ASSERT_TRUE(publish_new(target, "install-x\n").ok());
  EXPECT_EQ(read_file(target), "install-x\n");
  EXPECT_EQ(mode_of(target), 0600u);
  // Under the 077 mask a directory requested with 0777 gets 0700. Both levels are checked because
  // both had to be created.
  EXPECT_EQ(mode_of(tmp_ / "root"), 0700u);
  EXPECT_EQ(mode_of(tmp_ / "root/Beta"), 0700u);
  // The temporary name is gone.
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"installation-id.txt"});
}

TEST_F(StateFiles, PublishNeverReplacesAnExistingFile) {
  struct Case {
    const char* name;
    std::string existing;
    std::string bytes;
    const char* error;  // nullptr: success
  };
  // The line feed and prefix rows have equal bytes up to the end of the shorter text, so a
  // comparison that ignored length would wrongly accept them. The two rows with an empty existing
  // file show that empty content is compared like any other and is not treated as missing.
  const Case cases[] = {
      {"identical bytes", R"({"a":1})", R"({"a":1})", nullptr},
      {"identical empty", "", "", nullptr},
      {"different bytes", R"({"a":1})", R"({"a":2})", differs},
      {"same bytes plus a line feed", R"({"a":1})", "{\"a\":1}\n", differs},
      {"prefix of the existing bytes", "install-abc\n", "install-ab", differs},
      {"existing empty", "", "x", differs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each row, as the target of an earlier row would still be there.
    TempDir dir;
    const fs::path target = dir / "Voice/device-binding.json";
    write_file(target, c.existing, 0600);
    const ino_t before = inode_of(target);
    auto result = publish_new(target, c.bytes);
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.message(), c.error);
    } else {
      EXPECT_TRUE(result.ok()) << result.message();
    }
    // Checked after success as well: identical bytes must count as published without the file
    // being written anew.
    EXPECT_EQ(read_file(target), c.existing);
    EXPECT_EQ(inode_of(target), before);
    EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"device-binding.json"});
  }
}

TEST_F(StateFiles, StaleTemporaryFileDoesNotDisturbTheNextWrite) {
  // What an interrupted write leaves behind, under the name pattern of a real one.
  const fs::path stale = tmp_ / "Voice/device-binding.0b6f3a0e-5d2c-4d1e-8f7a-9c8b7a6d5e4f.tmp";
  write_file(stale, "half a", 0600);
  const fs::path target = tmp_ / "Voice/device-binding.json";
  ASSERT_TRUE(publish_new(target, "{}").ok());
  EXPECT_EQ(read_file(target), "{}");
  // Someone else's file: neither used nor removed.
  EXPECT_EQ(read_file(stale), "half a");
  EXPECT_EQ(names_in(target.parent_path()),
            (std::set<std::string>{"device-binding.json", stale.filename()}));
}

TEST_F(StateFiles, PublishFailuresLeaveNothingBehind) {
  // No parent directory named at all.
  auto no_parent = publish_new("installation-id.txt", "x");
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.message(), "State directory missing");
  // The bare name would resolve against the working directory, so that is where a stray file would
  // appear.
  EXPECT_FALSE(fs::exists("installation-id.txt"));

  // The parent is a file: it cannot be created.
  write_file(tmp_ / "Beta", "not a directory", 0600);
  auto blocked = publish_new(tmp_ / "Beta/installation-id.txt", "x");
  ASSERT_FALSE(blocked.ok());
  // The wording comes from the system, so only its presence is checked.
  EXPECT_FALSE(blocked.message().empty());
  EXPECT_EQ(read_file(tmp_ / "Beta"), "not a directory");

  // The target name is taken by a directory: the link fails, the comparison
  // cannot read it, and the temporary file is still removed.
  fs::create_directories(tmp_ / "Voice/device-binding.json");
  auto taken = publish_new(tmp_ / "Voice/device-binding.json", "{}");
  ASSERT_FALSE(taken.ok());
  // The system's text for the failed read comes through; the "differs" text is for content that
  // could be compared.
  EXPECT_EQ(taken.message(), "Is a directory");
  EXPECT_EQ(names_in(tmp_ / "Voice"), std::set<std::string>{"device-binding.json"});
}

TEST_F(StateFiles, RacingWritersNeverOverwriteEachOther) {
  const fs::path target = tmp_ / "Voice/device-binding.json";
  constexpr int writers = 8;
  // Sized in advance so that each thread writes only its own element and needs no lock; the joins
  // below make the results visible to this thread.
  std::vector<std::string> results(writers);
  // Holds the threads back until all of them exist, so that their calls overlap as much as
  // possible.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < writers; ++i) {
    // The index is captured by value because the loop goes on changing its own copy while the
    // threads run.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // Every writer has different bytes, for instance "writer 3". With equal bytes a loser would
      // also be told "ok", and the count of one winner would mean nothing.
      auto r = publish_new(target, "writer " + std::to_string(i));
      results[i] = r.ok() ? "ok" : r.message();
    });
  }
  go = true;
  for (auto& t : threads) t.join();

  int winners = 0;
  for (int i = 0; i < writers; ++i) {
    SCOPED_TRACE(i);
    if (results[i] == "ok") {
      ++winners;
      EXPECT_EQ(read_file(target), "writer " + std::to_string(i));
    } else {
      EXPECT_EQ(results[i], differs);
    }
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"device-binding.json"});
}

TEST_F(StateFiles, LoadInstallationIdTrimsAndChecksTheText) {
  constexpr const char* empty = "INSTALLATION_ID_EMPTY";
  constexpr const char* not_utf8 = "The installation id file is not valid UTF-8 text.";
  struct Case {
    const char* name;
    std::string content;
    const char* id;     // expected id, or nullptr
    const char* error;  // expected error, or nullptr
  };
  // Trimming follows Unicode white space and acts on the ends only, and the check for emptiness
  // comes after it. When editing the byte rows, remember that a \x escape swallows every hex digit
  // after it: the "i" of "install" ends the one before it, while a letter from a to f would not.
  const Case cases[] = {
      {"as written", "install-abc\n", "install-abc", nullptr},
      {"no final line feed", "install-abc", "install-abc", nullptr},
      {"surrounding white space", " \t\r\n\v\f install-abc \n\n", "install-abc", nullptr},
      {"inner white space kept", "install a\tb\n", "install a\tb", nullptr},
      {"unicode white space", "\u00a0\u3000install-abc\u2003\u0085\n", "install-abc", nullptr},
      {"not white space (zero width space)", "install-abc\u200b\n", "install-abc\u200b", nullptr},
      {"non-ASCII id", "\u00fcn\u00efcode-\u6771\n", "\u00fcn\u00efcode-\u6771", nullptr},
      {"empty file", "", nullptr, empty},
      {"white space only", " \n\t\r \n", nullptr, empty},
      {"unicode white space only", "\u00a0\u2028\n", nullptr, empty},
      {"invalid byte", "\xff\xfeinstall\n", nullptr, not_utf8},
      {"truncated sequence", "install-\xc3", nullptr, not_utf8},
      {"overlong encoding", "install-\xc0\xaf", nullptr, not_utf8},
      {"surrogate", "install-\xed\xa0\x80", nullptr, not_utf8},
      {"beyond U+10FFFF", "install-\xf4\x90\x80\x80", nullptr, not_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    write_file(voice_identity::installation_id_path(root.path()), c.content, 0600);
    auto id = voice_identity::load_installation_id(root.path());
    if (c.error) {
      // The value is printed only if this check fails, which is when there is one.
      ASSERT_FALSE(id.ok()) << *id;
      EXPECT_EQ(id.message(), c.error);
    } else {
      ASSERT_TRUE(id.ok()) << id.message();
      EXPECT_EQ(*id, c.id);
    }
  }
}

TEST_F(StateFiles, LoadInstallationIdReportsAMissingFile) {
  auto id = voice_identity::load_installation_id(tmp_.path());
  ASSERT_FALSE(id.ok());
  // A missing file keeps the system's text, distinct from INSTALLATION_ID_EMPTY for a file that
  // exists without an id.
  EXPECT_EQ(id.message(), "No such file or directory");
}

}  // namespace
