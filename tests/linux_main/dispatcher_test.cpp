#include "linux_main/dispatcher.hpp"

#include <gtest/gtest.h>

#include "platform/flags.hpp"
#include "support/temp_dir.hpp"
#include "support/test_identity.hpp"

namespace {

using platform::json;
namespace vc = voice_call;

// A new fixture is built for each test, so the channel and identity start afresh. SIDETONE lives
// outside it and keeps its value from one test to the next.
class DispatcherTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so tmp_ must stay declared above identity_,
  // whose path is built from it.
  DispatcherTest() : identity_(test_support::make_identity(tmp_ / "Quorbit")) {}

  platform::Status dispatch(const std::string& line) {
    linux_main::DispatchContext context{sender_, view_, runtime_, identity_};
    return linux_main::dispatch(line, context);
  }

  test_support::TempDir tmp_;
  voice_identity::Identity identity_;
  platform::Runtime runtime_{1};
  vc::View view_;
  // The pair owns both ends and the two references below only name them, so it must stay declared
  // first. Closing receiver_ closes the end that sender_ feeds.
  std::pair<vc::CommandSender, vc::CommandReceiver> channel_ = platform::make_channel<vc::Command>();
  vc::CommandSender& sender_ = channel_.first;
  vc::CommandReceiver& receiver_ = channel_.second;
};

TEST_F(DispatcherTest, UnknownActionsAreRefused) {
  // These lines are all valid JSON and fail only on their content: an unknown word, an action that
  // is not a string or is absent, a root that is not an object, or the wrong case. They share one
  // message, unlike malformed JSON, which gets the parser's text.
  for (const char* line : {R"({"action":"nonsense"})", R"({"action":7})", "{}", "[1]", "\"x\"",
                           R"({"action":"Decline"})", R"({"action":"answer"})"}) {
    SCOPED_TRACE(line);
    auto result = dispatch(line);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), "Unknown command");
  }
}

TEST_F(DispatcherTest, WorkerCommandsAreSentInOrder) {
  ASSERT_TRUE(dispatch(R"({"action":"decline"})").ok());
  ASSERT_TRUE(dispatch(R"({"action":"test_mic","device":"ignored"})").ok());
  ASSERT_TRUE(dispatch(R"({"action":"test_speaker"})").ok());
  auto first = receiver_.try_receive();
  auto second = receiver_.try_receive();
  auto third = receiver_.try_receive();
  ASSERT_TRUE(std::holds_alternative<vc::Command>(first));
  EXPECT_TRUE(std::holds_alternative<vc::Decline>(std::get<vc::Command>(first)));
  ASSERT_TRUE(std::holds_alternative<vc::Command>(second));
  EXPECT_TRUE(std::holds_alternative<vc::TestMic>(std::get<vc::Command>(second)));
  ASSERT_TRUE(std::holds_alternative<vc::Command>(third));
  EXPECT_TRUE(std::holds_alternative<vc::TestSpeaker>(std::get<vc::Command>(third)));
}

TEST_F(DispatcherTest, ASendToAFinishedWorkerFailsWithTheChannelText) {
  receiver_.close();
  // The line itself is valid; the failure comes from the send, and its text reaches the caller
  // unchanged.
  auto result = dispatch(R"({"action":"decline"})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "sending on a closed channel");
}

TEST_F(DispatcherTest, SidetoneLevelRule) {
  struct Case { const char* line; unsigned level; };
  // Only a non-negative integer counts, capped at 30; everything else gives 0, and dispatch still
  // succeeds. The form of the number matters: 12.0 and 1e1 are whole but written as floating
  // point, so they give 0. 18446744073709551615 is the largest unsigned 64-bit value; read as
  // signed it would be -1 and give 0 instead of 30.
  const Case cases[] = {
      {R"({"action":"sidetone","level":12})", 12}, {R"({"action":"sidetone","level":30})", 30},
      {R"({"action":"sidetone","level":99})", 30}, {R"({"action":"sidetone","level":0})", 0},
      {R"({"action":"sidetone","level":18446744073709551615})", 30},
      {R"({"action":"sidetone","level":-1})", 0},  {R"({"action":"sidetone","level":1.5})", 0},
      {R"({"action":"sidetone","level":12.0})", 0}, {R"({"action":"sidetone","level":1e1})", 0},
      {R"({"action":"sidetone","level":"5"})", 0},  {R"({"action":"sidetone"})", 0},
      {R"({"action":"sidetone","level":null})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    platform::SIDETONE = 17;  // something else, so that each case must write
    ASSERT_TRUE(dispatch(c.line).ok());
    EXPECT_EQ(platform::SIDETONE.load(), c.level);
  }
}

TEST_F(DispatcherTest, AMalformedLineGivesTheParsersMessage) {
  auto result = dispatch("{");
  ASSERT_FALSE(result.ok());
  // The wording is the JSON parser's own, so a change of that library can break this comparison
  // without any change in the dispatcher.
  EXPECT_EQ(result.message(),
            "parse error at line 1, column 2: syntax error while parsing object key - unexpected "
            "end of input; expected string literal");
}

// Found by fuzzing: a number too large for a double is the parser's
// out_of_range, not a parse_error, and it once escaped the dispatcher.
TEST_F(DispatcherTest, ANumberOverflowGivesTheParsersMessageToo) {
  // The largest double is about 1.8e308. The line therefore fails while it is parsed, and does not
  // get the level 0 that 1.5 or 1e1 would.
  auto result = dispatch(R"({"action":"sidetone","level":1e999})");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "number overflow parsing '1e999'");
}

}  // namespace
