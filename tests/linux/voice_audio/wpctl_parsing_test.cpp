/*
 * Tests the three text functions behind the device list on captured and hand-written wpctl output,
 * without running a tool. sink_node_numbers takes the node numbers from the status text,
 * node_properties takes the name and description from the inspect text of one node, and
 * quoted_value takes the value out of a single line. Absent values are kept apart from empty ones
 * throughout.
 */
#include "voice_audio/devices.hpp"

#include <gtest/gtest.h>

#include "support/backend_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using voice_audio::node_properties;
using voice_audio::quoted_value;
using voice_audio::sink_node_numbers;

// Output of the real tools, captured once from a private session with three
// null sinks (one without a description) and a loopback microphone.
std::string captured(const std::string& name) {
  // The path starts at the source tree, so the captured files are found from any build or working
  // directory.
  return test_support::read_file(test_support::tests_source_dir() / "linux/voice_audio/wpctl" / name);
}

TEST(SinkNodeNumbers, ReadsTheSinkListOfEveryLayout) {
  struct Case {
    const char* what;
    std::string status;
    std::vector<std::string> numbers;
  };
  // A list opens at the "Sinks:" header and closes at the next section, and nothing after that is
  // read. In "** 2nd **12.. Speakers 34" the word "2nd" is not all digits, "**12.." becomes 12 and
  // is taken, and 34 comes too late. A line without a number, such as "*.", adds nothing.
  const Case cases[] = {
      {"captured from a real session", captured("status.txt"), {"36", "39", "42", "47"}},
      {"tree characters, the default mark and numbers with periods",
       "Audio\n"
       " ├─ Devices:\n"
       " │      41. Built-in Audio                      [alsa]\n"
       " ├─ Sinks:\n"
       " │  *   50. Built-in Audio Analog Stereo        [vol: 0.40]\n"
       " │      63. USB Headset Analog Stereo           [vol: 1.00]\n"
       " │  \n"
       " ├─ Sink endpoints:\n"
       " │      70. Not a sink\n",
       {"50", "63"}},
      {"the walk ends at the sources: later video sinks are never reached",
       " ├─ Sinks:\n │      12. Speakers\n ├─ Sources:\n │      13. Mic\n"
       "Video\n ├─ Sinks:\n │      14. Screen\n ├─ Sink endpoints:\n",
       {"12"}},
      {"a sink endpoints header before the list neither opens nor ends it",
       " ├─ Sink endpoints:\n │  5. Endpoint\n ├─ Sinks:\n │  6. Speakers\n", {"6"}},
      {"a list that runs to the end of the text", " ├─ Sinks:\n │  7. A\n │  8. B", {"7", "8"}},
      {"no sinks at all", " ├─ Sinks:\n │  \n ├─ Sink endpoints:\n", {}},
      {"no sink list at all", "Audio\n ├─ Sources:\n │  9. Mic\n", {}},
      {"the first all-digit word, after removing stars and periods",
       " ├─ Sinks:\n │  ** 2nd **12.. Speakers 34\n │  words only\n │  *.\n", {"12"}},
      {"line ends with carriage returns", " ├─ Sinks:\r\n │  *   8. A\r\n ├─ Sources:\r\n", {"8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sink_node_numbers(c.status), c.numbers);
  }
}

TEST(NodeProperties, ReadsNameAndDescription) {
  struct Case {
    const char* what;
    std::string inspect;
    std::optional<std::string> name;
    std::optional<std::string> description;
  };
  // A key must match as a whole, so node.name.extra does not set the name. Each property is looked
  // up by itself, in either order, and the last line for it wins. A missing description stays
  // unset here; putting the node name in its place is left to the device list.
  const Case cases[] = {
      {"captured: a null sink", captured("inspect-36.txt"), "quorbit-test-speakers", "Test Speakers"},
      {"captured: a sink without a description", captured("inspect-42.txt"), "quorbit-test-bare",
       std::nullopt},
      {"captured: a loopback sink", captured("inspect-47.txt"), "quorbit-mic-feed", "Microphone feed"},
      {"marked, quoted description; unquoted name",
       "  * node.description = \"USB Headset\"\n    node.name = alsa_output.usb-1\n",
       "alsa_output.usb-1", "USB Headset"},
      {"quotes inside a value stay", "node.description = \"The \"Big\" One\"\nnode.name = \"n\"",
       "n", "The \"Big\" One"},
      {"a later line replaces an earlier one",
       "node.name = \"first\"\nnode.name = \"second\"\nnode.description = \"a\"\nnode.description = \"b\"",
       "second", "b"},
      {"other keys that merely start alike are not taken",
       "node.nick = \"nick\"\nnode.name.extra = \"x\"\nnode.descriptions = \"y\"\n", std::nullopt,
       std::nullopt},
      {"an empty quoted name is still a name", "node.name = \"\"\n", "", std::nullopt},
      {"nothing", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto properties = node_properties(c.inspect);
    EXPECT_EQ(properties.name, c.name);
    EXPECT_EQ(properties.description, c.description);
  }
}

TEST(QuotedValue, TakesWhatFollowsTheFirstEqualsSign) {
  struct Case {
    const char* line;
    std::optional<std::string> value;
  };
  // Only the first equals sign splits the line, so "key=a=b" gives "a=b". Blanks around the value
  // go first, then all quotes at its two ends: three on each side of x leave x, while the quotes
  // around b inside "a "b" c" stay. What stands before the sign is not checked. "key =" gives an
  // empty value, but a line without the sign gives none.
  const Case cases[] = {
      {"node.name = \"alsa_output.pci\"", "alsa_output.pci"},
      {"node.name = alsa_output.pci", "alsa_output.pci"},
      {"key=a=b", "a=b"},
      {"key =   spaced value \t ", "spaced value"},
      {"key = \"\"\"x\"\"\"", "x"},
      {"key = \"a \"b\" c\"", "a \"b\" c"},
      {"key = \"\"", ""},
      {"key =", ""},
      {"  \"unbalanced = \"value", "value"},
      {"no equals sign", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(quoted_value(c.line), c.value);
  }
}

}  // namespace
