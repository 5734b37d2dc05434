// Fixture tools for a whole test executable. The build settings take every
// external tool from $QUORBIT_TOOL_DIR when it is set, but read it only once
// per process; so this environment makes one private directory before the
// first test, and tests then write the tools they need into it by plain name
// ("pw-play", "wpctl", ...). Register it in one test file:
//
//   const auto* const tools = testing::AddGlobalTestEnvironment(new test_support::FixtureTools);
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.hpp"

namespace test_support {

class FixtureTools : public testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  // The directory; valid between SetUp and TearDown.
  static const std::filesystem::path& dir();
  // Writes the shell script `body` as the tool `name`, replacing any earlier one.
  static void write(const std::string& name, const std::string& body);
  // Removes the tool `name`, so that starting it fails.
  static void remove(const std::string& name);
};

}  // namespace test_support
