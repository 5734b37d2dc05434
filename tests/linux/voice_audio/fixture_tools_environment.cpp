// Every test of this executable runs wpctl and pw-play from fixture tools.
#include "support/fixture_tools.hpp"

namespace {
const auto* const fixture_tools = testing::AddGlobalTestEnvironment(new test_support::FixtureTools);
}  // namespace
