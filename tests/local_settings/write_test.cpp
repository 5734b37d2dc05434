/*
 * Checks local_settings::write by its results on a real temporary directory: the content, the
 * permission bits and whether any .tmp file is left behind, after success and after failure.
 * temporary_path, which names the intermediate file from the target and an id, is tested
 * separately as a plain function on paths.
 */
#include "local_settings/local_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
  // bits, so an unexpected special bit fails the comparison too.
  return st.st_mode & 07777;
}

// The iterator does not descend, so pass the directory that holds the target itself.
int tmp_files_in(const fs::path& dir) {
  int n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".tmp";
  return n;
}

TEST(TemporaryPath, ReplacesTheExtensionOrAppends) {
  const std::string u = "0f8e8c3a-1b2c-4d5e-8f90-123456789abc";
  EXPECT_EQ(local_settings::temporary_path("/d/ring.json", u), "/d/ring." + u + ".tmp");
  EXPECT_EQ(local_settings::temporary_path("/d/notes", u), "/d/notes." + u + ".tmp");
  // Only the last extension is replaced, so a.b.json keeps its .b part.
  EXPECT_EQ(local_settings::temporary_path("/d/a.b.json", u), "/d/a.b." + u + ".tmp");
}

TEST(Write, CreatesTheDirectoryAndAPrivateFile) {
  TempDir tmp;
  ::umask(077);
  const fs::path target = tmp / "Voice/new/ring.json";
  ASSERT_TRUE(local_settings::write(target, R"({"volume":3})").ok());
  EXPECT_EQ(test_support::read_file(target), R"({"volume":3})");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(target.parent_path()), 0700u);
  EXPECT_EQ(tmp_files_in(target.parent_path()), 0);
}

TEST(Write, ReplacesAnOpenFileWithAPrivateOne) {
  TempDir tmp;
  const fs::path target = tmp / "ring.json";
  // The old content is longer and the old mode wider, so leftover bytes or a mode carried over
  // would both show.
  test_support::write_file(target, "old content that is longer", 0644);
  ASSERT_TRUE(local_settings::write(target, "new").ok());
  EXPECT_EQ(test_support::read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(tmp_files_in(tmp.path()), 0);
}

TEST(Write, FailsWithoutParentOrOnADirectoryTargetAndCleansUp) {
  // A bare file name has an empty parent path, which is refused.
  auto no_parent = local_settings::write("ring.json", "x");
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.message(), "Missing settings directory");

  TempDir tmp;
  fs::create_directory(tmp / "ring.json");
  auto on_dir = local_settings::write(tmp / "ring.json", "x");
  ASSERT_FALSE(on_dir.ok());
  EXPECT_EQ(on_dir.message(), "Is a directory");
  EXPECT_EQ(tmp_files_in(tmp.path()), 0);
  EXPECT_TRUE(fs::is_directory(tmp / "ring.json"));
}

TEST(Write, AStaleTemporaryFileDoesNotDisturbTheNextWrite) {
  TempDir tmp;
  test_support::write_file(tmp / "ring.00000000-0000-4000-8000-000000000000.tmp", "stale");
  ASSERT_TRUE(local_settings::write(tmp / "ring.json", "fresh").ok());
  EXPECT_EQ(test_support::read_file(tmp / "ring.json"), "fresh");
}

}  // namespace
