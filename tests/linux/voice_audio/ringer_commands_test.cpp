/*
 * Drives the ringer command handlers with JSON commands and checks their status, their reply
 * events and the settings file. Scripted wpctl and pw-play stand in for the tools: the first
 * supplies the device list, the second records each ring. A handler that succeeds emits one event;
 * one that fails returns a message and emits nothing. Settings pass between commands only through
 * the file in the temporary data home, so tests prepare a state by writing that file or by saving
 * first.
 */
#include "linux_main/ringer_commands.hpp"

#include <gtest/gtest.h>

#include "fixture_player.hpp"
#include "fixture_wpctl.hpp"
#include "support/event_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using platform::json;
using voice_audio_test::FixturePlayer;
using voice_audio_test::FixtureWpctl;

// Builds the two property lines that the device list needs from an inspect answer. The text is
// inserted as it is, without escaping quotes.
std::string inspect(const std::string& name, const std::string& description) {
  return "  * node.description = \"" + description + "\"\n  * node.name = \"" + name + "\"\n";
}

// The numbers 36 and 39 are the keys under which the fixture's wpctl_ holds its inspect answers,
// so the two must be changed together.
const char* two_sinks =
    "Audio\n ├─ Sinks:\n │  *   36. Test Speakers   [vol: 1.00]\n"
    " │      39. Test Headset    [vol: 1.00]\n ├─ Sink endpoints:\n";

class RingerCommands : public testing::Test {
 protected:
  RingerCommands() { env_.set("XDG_DATA_HOME", data_.path().string()); }

  fs::path settings_file() const { return data_ / "Quorbit/Voice/ring.json"; }
  static json command(const char* text) { return json::parse(text); }

  test_support::TempDir data_;
  test_support::ScopedEnv env_;
  // The status text yields the node numbers, and each number leads to an inspect answer. Its
  // node.name becomes the device id and its node.description the name shown.
  FixtureWpctl wpctl_{two_sinks,
                      {{"36", inspect("quorbit-test-speakers", "Test Speakers")},
                       {"39", inspect("quorbit-test-headset", "Test Headset")}}};
  test_support::EventCapture events_;
};

TEST(RingVolume, TakesNonNegativeIntegersUpTo100) {
  struct Case {
    const char* command;
    unsigned volume;
  };
  // Integers from 0 upwards are cut down to 100, even the largest unsigned 64-bit value.
  // Everything else gives the default of 70: a missing field, a negative number, another type, and
  // also 5.0 and 1e2, which are floating-point values in JSON though whole. The settings file is
  // stricter, as there a volume of 101 is an error.
  const Case cases[] = {
      {R"({"action":"save_ringer"})", 70},        {R"({"volume":0})", 0},
      {R"({"volume":55})", 55},                   {R"({"volume":100})", 100},
      {R"({"volume":150})", 100},                 {R"({"volume":250})", 100},
      {R"({"volume":18446744073709551615})", 100}, {R"({"volume":-1})", 70},
      {R"({"volume":1.5})", 70},                  {R"({"volume":5.0})", 70},
      {R"({"volume":1e2})", 70},                  {R"({"volume":"50"})", 70},
      {R"({"volume":null})", 70},                 {R"({"volume":[50]})", 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(linux_main::ring_volume(json::parse(c.command)), c.volume);
  }
}

TEST_F(RingerCommands, SaveRingerStoresTheChosenDeviceAndReplies) {
  // The command carries only the id; the name in the reply and in the file comes from the device
  // list. The volume of 250 is stored as 100.
  auto status = linux_main::save_ringer(command(R"({"action":"save_ringer","id":"quorbit-test-headset","volume":250})"));
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(events_.take(),
            (std::vector<std::string>{
                R"({"event":"ringer_saved","ringer":{"output":{"id":"quorbit-test-headset","name":"Test Headset"},"volume":100}})"}));
  EXPECT_EQ(test_support::read_file(settings_file()),
            "{\n  \"output\": {\n    \"id\": \"quorbit-test-headset\",\n    \"name\": \"Test "
            "Headset\"\n  },\n  \"volume\": 100\n}");
}

TEST_F(RingerCommands, SaveRingerRefusesADeviceThatIsNotThere) {
  const std::string before = R"({"output":null,"volume":40})";
  test_support::write_file(settings_file(), before, 0600);
  // The id must be a string equal to a listed node name. The node number 39, the display name and
  // an id with a trailing space all belong to the headset and are refused nonetheless, as is a
  // missing id.
  for (const char* text : {R"({"action":"save_ringer","id":"gone","volume":20})",
                           R"({"action":"save_ringer"})",
                           R"({"action":"save_ringer","id":39})",
                           R"({"action":"save_ringer","id":"Test Headset"})",
                           R"({"action":"save_ringer","id":"quorbit-test-headset "})"}) {
    SCOPED_TRACE(text);
    auto status = linux_main::save_ringer(command(text));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "Selected ringer is no longer available");
    EXPECT_TRUE(events_.take().empty());
    EXPECT_EQ(test_support::read_file(settings_file()), before);
  }
}

TEST_F(RingerCommands, DeviceListingFailuresPassThrough) {
  // The FixtureWpctl created last is the one the commands meet: this one takes over from the
  // member wpctl_, and the empty one below takes over from this.
  FixtureWpctl broken("", {}, 1);
  for (auto handler : {linux_main::save_ringer, linux_main::audio_devices}) {
    auto status = handler(command(R"({"id":"quorbit-test-headset"})"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "Could not read PipeWire audio devices");
  }
  // Here the listing itself works but holds no sinks, which is an error with its own text and not
  // an empty reply.
  FixtureWpctl empty("Audio\n ├─ Sinks:\n ├─ Sink endpoints:\n", {});
  auto status = linux_main::audio_devices(command(R"({"action":"audio_devices"})"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "No PipeWire playback devices were found");
  // Nothing has been taken before this point, so the check covers all three failed calls.
  EXPECT_TRUE(events_.take().empty());
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(RingerCommands, AudioDevicesListsOutputsAndTheRingSettings) {
  {
    SCOPED_TRACE("no settings yet: the defaults");
    ASSERT_TRUE(linux_main::audio_devices(command(R"({"action":"audio_devices"})")).ok());
    EXPECT_EQ(events_.take(),
              (std::vector<std::string>{
                  R"({"event":"audio_devices","outputs":[{"id":"quorbit-test-speakers","name":"Test Speakers"},{"id":"quorbit-test-headset","name":"Test Headset"}],"ringer":{"output":null,"volume":70}})"}));
  }
  {
    SCOPED_TRACE("after saving");
    ASSERT_TRUE(linux_main::save_ringer(command(R"({"id":"quorbit-test-speakers","volume":0})")).ok());
    // Drops the ringer_saved reply, so that the next take() holds the device list alone.
    events_.take();
    ASSERT_TRUE(linux_main::audio_devices(command(R"({"action":"audio_devices"})")).ok());
    // The saved volume of 0 must come back as 0; it is a real setting and must not be mistaken for
    // a missing one and replaced by 70.
    EXPECT_EQ(events_.take(),
              (std::vector<std::string>{
                  R"({"event":"audio_devices","outputs":[{"id":"quorbit-test-speakers","name":"Test Speakers"},{"id":"quorbit-test-headset","name":"Test Headset"}],"ringer":{"output":{"id":"quorbit-test-speakers","name":"Test Speakers"},"volume":0}})"}));
  }
}

TEST_F(RingerCommands, BrokenSettingsFailTheCommandsThatReadThem) {
  test_support::write_file(settings_file(), R"({"volume":101})", 0600);
  // The device list is intact here, so the failure can only come from loading the settings, where
  // 101 is above the limit.
  for (auto handler : {linux_main::audio_devices, linux_main::test_ringer}) {
    auto status = handler(command("{}"));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "Invalid ringer volume");
  }
  EXPECT_TRUE(events_.take().empty());
}

TEST_F(RingerCommands, TestRingerRingsOnTheSavedOutputFor2_2Seconds) {
  struct Case {
    const char* what;
    const char* saved;  // nullptr: no settings file
    std::vector<std::string> target;
  };
  const Case cases[] = {
      {"no settings: the default output", nullptr, {}},
      {"a saved device", R"({"output":{"id":"quorbit-test-headset","name":"Test Headset"},"volume":70})",
       {"--target", "quorbit-test-headset"}},
      {"a saved volume of 0 still rings", R"({"output":null,"volume":0})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left behind; removing a file that does not exist is no error.
    fs::remove(settings_file());
    if (c.saved) test_support::write_file(settings_file(), c.saved, 0600);
    // The player would sleep far longer than the test tone lasts, so each of its processes has to
    // be ended by the ringer.
    FixturePlayer player("exec sleep 30");
    auto started = Clock::now();
    auto status = linux_main::test_ringer(command(R"({"action":"test_ringer"})"));
    auto took = Clock::now() - started;
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(events_.take(), (std::vector<std::string>{R"({"event":"ringer_tested"})"}));
    // The handler blocks while the tone plays, so the time of the call is the length of the
    // ringing; the upper limit leaves room for a slow machine.
    EXPECT_GE(took, 2200ms);
    EXPECT_LT(took, 4s);
    auto starts = player.starts();
    // Without a start the loop below would pass without checking anything.
    ASSERT_FALSE(starts.empty());
    for (const auto& start : starts) {
      // The last argument is the tone file and is left out of the comparison. What remains is the
      // target option, or nothing for the default output.
      EXPECT_EQ(std::vector<std::string>(start.args.begin(), start.args.end() - 1), c.target);
      EXPECT_FALSE(voice_audio_test::process_exists(start.pid)) << "the tone stopped before the reply";
    }
  }
}

TEST_F(RingerCommands, TestRingerReportsAPlaybackFailureInsteadOfReplying) {
  FixturePlayer player("exit 3");
  auto status = linux_main::test_ringer(command(R"({"action":"test_ringer"})"));
  ASSERT_FALSE(status.ok());
  // The error text of the ring becomes the message of the command, and the ringer_tested event is
  // not sent.
  EXPECT_EQ(status.message(), "Ringer playback exited with exit status: 3");
  EXPECT_TRUE(events_.take().empty());
}

}  // namespace
