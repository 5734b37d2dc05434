/*
 * Holds one temporary directory from SetUp to TearDown, names it in QUORBIT_TOOL_DIR, and lets
 * tests write or remove scripts in it.
 */
#include "support/fixture_tools.hpp"

#include <cstdlib>
#include <stdexcept>

namespace test_support {

namespace fs = std::filesystem;

namespace {
std::unique_ptr<TempDir>& directory() {
  static std::unique_ptr<TempDir> instance;
  return instance;
}
}  // namespace

void FixtureTools::SetUp() {
  directory() = std::make_unique<TempDir>();
  ::setenv("QUORBIT_TOOL_DIR", directory()->path().c_str(), 1);
}

void FixtureTools::TearDown() { directory().reset(); }

const fs::path& FixtureTools::dir() {
  // Reached before SetUp and after TearDown alike, as both leave the pointer empty.
  if (!directory()) throw std::logic_error("FixtureTools is not registered");
  return directory()->path();
}

void FixtureTools::write(const std::string& name, const std::string& body) {
  // A new file each time: a tool may still be running from the last test.
  fs::path target = dir() / name;
  // Renaming within one directory swaps the finished script in at once, so a half-written tool is
  // never started.
  fs::path temporary = dir() / (name + ".new");
  write_script(temporary, body);
  fs::rename(temporary, target);
}

void FixtureTools::remove(const std::string& name) { fs::remove(dir() / name); }

}  // namespace test_support
