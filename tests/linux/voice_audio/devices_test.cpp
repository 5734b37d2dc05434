/*
 * Checks how `voice_audio::devices()` turns the text output of `wpctl` into a list of endpoints.
 * Each test installs a scripted `wpctl`, either with captured output or with text built by
 * `overview` and `inspect`, and compares the resulting list or error. The expected flow is one
 * `status` call to find the sink numbers, then one `inspect` call per sink for its node name and
 * description. A sink that `wpctl` cannot describe is skipped, while a tool that cannot be started
 * fails the whole listing.
 */
#include "voice_audio/devices.hpp"

#include <gtest/gtest.h>

#include "fixture_wpctl.hpp"

namespace {

using voice_audio::Endpoint;
using voice_audio_test::FixtureWpctl;

// Leaves the description line out altogether when `description` is empty, which is how a node
// without one is represented.
std::string inspect(const std::string& name, const std::string& description = "") {
  std::string text = "id 1, type PipeWire:Interface:Node\n    factory.name = \"support.null-audio-sink\"\n";
  if (!description.empty()) text += "  * node.description = \"" + description + "\"\n";
  return text + "  * node.name = \"" + name + "\"\n";
}

// Marks the first sink with `*`, so the parser has to accept entries with and without the mark.
// The sections after the sinks give it an end to recognise, and an empty `numbers` leaves the sink
// section without entries.
std::string overview(const std::vector<std::string>& numbers) {
  std::string text = "Audio\n ├─ Sinks:\n";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    text += std::string(" │  ") + (i == 0 ? "*" : " ") + "   " + numbers[i] + ". Sink   [vol: 1.00]\n";
  }
  return text + " │  \n ├─ Sink endpoints:\n │  \n ├─ Sources:\n";
}

TEST(Devices, ListsTheCapturedRealSessionInOrder) {
  auto wpctl = FixtureWpctl::captured();
  auto found = voice_audio::devices();
  ASSERT_TRUE(found.ok()) << found.message();
  EXPECT_EQ(*found, (std::vector<Endpoint>{{"quorbit-test-speakers", "Test Speakers"},
                                           {"quorbit-test-headset", "Test Headset"},
                                           {"quorbit-test-bare", "quorbit-test-bare"},
                                           {"quorbit-mic-feed", "Microphone feed"}}));
  // The overview is read once, and the sinks are inspected one by one in the order printed.
  EXPECT_EQ(wpctl.calls(), (std::vector<std::string>{"status", "inspect 36", "inspect 39",
                                                     "inspect 42", "inspect 47"}));
}

TEST(Devices, KeepsUsableSinksOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> numbers;
    std::map<std::string, std::string> nodes;
    std::vector<Endpoint> expected;
  };
  // The first case prints 63 before 50 although the map sorts "50" first, so the result can only
  // follow the overview. In the last case the lone byte F6 is not valid UTF-8 and becomes EF BF
  // BD, the encoding of U+FFFD.
  const Case cases[] = {
      {"inspected in printed order", {"63", "50"},
       {{"50", inspect("b", "B")}, {"63", inspect("a", "A")}}, {{"a", "A"}, {"b", "B"}}},
      {"a sink whose inspection fails is left out", {"50", "51", "52"},
       {{"50", inspect("a", "A")}, {"52", inspect("c", "C")}}, {{"a", "A"}, {"c", "C"}}},
      {"a sink without a node name is left out", {"50", "51"},
       {{"50", "  * node.description = \"Nameless\"\n"}, {"51", inspect("b", "B")}}, {{"b", "B"}}},
      {"two sinks with one node name give one device, the first", {"50", "51"},
       {{"50", inspect("same", "First")}, {"51", inspect("same", "Second")}}, {{"same", "First"}}},
      {"a sink without a description is named by its node name", {"50"},
       {{"50", inspect("alsa_output.pci-0000_00_1f.3")}},
       {{"alsa_output.pci-0000_00_1f.3", "alsa_output.pci-0000_00_1f.3"}}},
      {"invalid UTF-8 in a description is replaced", {"50"},
       {{"50", inspect("n", "Kopfh\xF6rer")}}, {{"n", "Kopfh\xEF\xBF\xBDrer"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, which replaces the `wpctl` script of the case before.
    FixtureWpctl wpctl(overview(c.numbers), c.nodes);
    auto found = voice_audio::devices();
    ASSERT_TRUE(found.ok()) << found.message();
    EXPECT_EQ(*found, c.expected);
  }
}

TEST(Devices, FailsWithTheUsersText) {
  struct Case {
    const char* what;
    std::vector<std::string> numbers;
    std::map<std::string, std::string> nodes;
    int status_exit;
    std::string message;
  };
  // When every inspection fails, each sink is skipped and the result is the same as having none.
  // In the last case the printed text is complete and usable, but exit status 1 alone makes the
  // listing fail.
  const Case cases[] = {
      {"no sinks", {}, {}, 0, "No PipeWire playback devices were found"},
      {"every inspection fails", {"50", "51"}, {}, 0, "No PipeWire playback devices were found"},
      {"the overview fails", {"50"}, {{"50", inspect("a", "A")}}, 1,
       "Could not read PipeWire audio devices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureWpctl wpctl(overview(c.numbers), c.nodes, c.status_exit);
    auto found = voice_audio::devices();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.message(), c.message);
  }
}

TEST(Devices, ReportsAToolThatCannotStart) {
  {
    SCOPED_TRACE("for the overview");
    test_support::FixtureTools::remove("wpctl");
    auto found = voice_audio::devices();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.message(), "Could not run wpctl: No such file or directory");
  }
  {
    SCOPED_TRACE("for a sink: the listing fails as a whole");
    FixtureWpctl wpctl(overview({"50", "51"}), {{"50", inspect("a", "A")}, {"51", inspect("b", "B")}});
    // Must come before `devices()`: the script looks for the marker during its `status` call and
    // then deletes itself, so the inspection of 50, the first sink, finds no tool.
    wpctl.vanish_after_status();
    auto found = voice_audio::devices();
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.message(), "Could not inspect audio device 50: No such file or directory");
  }
}

}  // namespace
