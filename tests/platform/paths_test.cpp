/*
 * Checks on real files how the data directory is chosen, how private directories are made or
 * tightened, and how start-up takes its lock. Tests that touch the disk work below a TempDir of
 * their own, and environment variables are changed through a ScopedEnv. Permissions are compared
 * as exact modes and refusals by their exact message. The start-up tests join the parts:
 * initialize works below XDG_DATA_HOME, and the lock it returns is then contested through
 * FileLock.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/initialize.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;

namespace {

// lstat describes a link itself, not its target. The mask drops the file type bits, so a
// directory's st_mode of 040700 gives 0700.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DataHome, ChoosesAndChecksTheDataDirectory) {
  struct Case {
    const char* name;
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* expected;
    const char* error;
  };
  const Case cases[] = {
      {"xdg wins", "/x/data", "/home/u", "/x/data", nullptr},
      {"home fallback", nullptr, "/home/u", "/home/u/.local/share", nullptr},
      {"empty xdg is not unset", "", "/home/u", nullptr, "Data path must be absolute"},
      {"relative xdg", "rel/data", "/home/u", nullptr, "Data path must be absolute"},
      {"relative home", nullptr, "relative/dir", nullptr, "Data path must be absolute"},
      {"nothing set", nullptr, nullptr, nullptr, "HOME missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    // A null pointer removes the variable, while "" sets it to an empty value. The third case
    // needs that difference: a fallback to HOME would give a valid path there instead of the
    // error.
    c.xdg ? env.set("XDG_DATA_HOME", c.xdg) : env.unset("XDG_DATA_HOME");
    c.home ? env.set("HOME", c.home) : env.unset("HOME");
    auto result = platform::data_home();
    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.message(), c.error);
    } else {
      ASSERT_TRUE(result.ok()) << result.message();
      EXPECT_EQ(*result, fs::path(c.expected));
    }
  }
}

TEST(PrivateDir, CreatesMissingDirectoriesPrivately) {
  TempDir tmp;
  const fs::path dir = tmp / "a/b/c";
  ::umask(077);
  ASSERT_TRUE(platform::private_dir(dir).ok());
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(PrivateDir, TightensAnExistingOpenDirectory) {
  TempDir tmp;
  const fs::path dir = tmp / "open";
  // The mode this gives depends on the umask, so the chmod below sets 0755 outright; a directory
  // that was 0700 from the start would prove nothing.
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(platform::private_dir(dir).ok());
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(PrivateDir, RefusesLinksAndFiles) {
  TempDir tmp;
  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  test_support::write_file(tmp / "file", "x");
  for (const char* name : {"link", "file"}) {
    SCOPED_TRACE(name);
    auto s = platform::private_dir(tmp / name);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "State directory is not owned by this user");
  }
  // The link's target is not touched.
  ::chmod((tmp / "real").c_str(), 0755);
  (void)platform::private_dir(tmp / "link");
  // Had the link been followed, the target would now be 0700, as in the test before.
  EXPECT_EQ(mode_of(tmp / "real"), 0755u);
}

TEST(PrivateDir, ReportsTheSystemErrorWhenCreationFails) {
  TempDir tmp;
  fs::create_directory(tmp / "locked");
  ::chmod((tmp / "locked").c_str(), 0500);
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  // Mode 0500 lets the owner list and enter the directory but not add to it, so making "inner"
  // fails with EACCES, whose text is expected here.
  auto s = platform::private_dir(tmp / "locked/inner");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "Permission denied");
}

TEST(Initialize, RefusesRootBeforeCreatingAnything) {
  TempDir tmp;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (tmp / "data").string());
  // The user id is an argument, so the refusal of root can be tested from an ordinary account.
  auto lock = platform::initialize(0);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.message(), "Run as your desktop user, not root");
  EXPECT_FALSE(fs::exists(tmp / "data"));
}

TEST(Initialize, PreparesStateRootAndTakesTheLock) {
  TempDir tmp;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (tmp / "data").string());
  // Any non-zero id passes the root refusal; ownership is checked against the real one.
  auto lock = platform::initialize(::geteuid() == 0 ? 1 : ::geteuid());
  ASSERT_TRUE(lock.ok()) << lock.message();
  const fs::path root = tmp / "data/Quorbit";
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(root / "Voice"), 0700u);
  EXPECT_EQ(mode_of(root / "ubuntu-client.lock"), 0600u);
  EXPECT_EQ(fs::file_size(root / "ubuntu-client.lock"), 0u);

  // This asks from the same process while the first lock is held. A classic fcntl record lock
  // would be granted here, because such locks belong to the process.
  auto second = platform::FileLock::acquire(root / "ubuntu-client.lock");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.message(), "Quorbit is already running or setup is busy");

  // The lock object stays in scope, so it is release, not the destructor, that must make the next
  // acquire succeed.
  lock->release();
  EXPECT_TRUE(platform::FileLock::acquire(root / "ubuntu-client.lock").ok());
}

TEST(FileLock, RefusesASymbolicLinkWithoutTouchingItsTarget) {
  TempDir tmp;
  test_support::write_file(tmp / "target", "keep");
  fs::create_symlink(tmp / "target", tmp / "ubuntu-client.lock");
  auto lock = platform::FileLock::acquire(tmp / "ubuntu-client.lock");
  ASSERT_FALSE(lock.ok());
  // The system's text for ELOOP, which open reports when O_NOFOLLOW meets a link.
  EXPECT_EQ(lock.message(), "Too many levels of symbolic links");
  EXPECT_EQ(test_support::read_file(tmp / "target"), "keep");
}

}  // namespace
