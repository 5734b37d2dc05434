#include "voice_call/media/session_description.hpp"

#include <gtest/gtest.h>

#include "platform/json.hpp"

namespace voice_call {
namespace {

TEST(SessionDescription, WritesExactlyTypeAndSdp) {
  const SessionDescription offer{"offer", "v=0\r\ns=-\r\n"};
  // The raw string holds backslash escapes, which is how JSON text spells the real CR and LF in
  // the SDP.
  EXPECT_EQ(platform::to_text(to_json(offer)), R"({"sdp":"v=0\r\ns=-\r\n","type":"offer"})");
}

TEST(SessionDescription, ReadsOffersAndAnswersFromObjectsAndText) {
  auto answer = parse_description(platform::json{{"type", "answer"}, {"sdp", "v=0"}});
  ASSERT_TRUE(answer) << answer.message();
  EXPECT_EQ(*answer, (SessionDescription{"answer", "v=0"}));

  auto offer = parse_description_text(R"({"sdp":"v=0\r\n","type":"offer","extra":1})");
  ASSERT_TRUE(offer) << offer.message();
  EXPECT_EQ(*offer, (SessionDescription{"offer", "v=0\r\n"}));
}

TEST(SessionDescription, RefusesWhatIsNotADescriptionWithItsSentence) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"{not json", "parse error at line 1, column 3: syntax error while parsing object key - "
                    "invalid literal; last read: '{no'; expected string literal"},
      // Found by fuzzing: an overflowing number once escaped the reader.
      {R"({"type":"answer","sdp":"","x":-1e999})", "number overflow parsing '-1e999'"},
      {R"("just a string")", "Session description is not a JSON object"},
      {"[1]", "Session description is not a JSON object"},
      {R"({"sdp":"v=0"})", "Session description has no \"type\""},
      {R"({"type":1,"sdp":"v=0"})", "Session description \"type\" is not a string"},
      {R"({"type":"offer"})", "Session description has no \"sdp\""},
      {R"({"type":"offer","sdp":null})", "Session description \"sdp\" is not a string"},
      {R"({"type":"answer","sdp":5})", "Session description \"sdp\" is not a string"},
      // WebRTC knows these types too; a call carries only an offer and its answer.
      {R"({"type":"pranswer","sdp":"v=0"})", "Session description has an unknown type \"pranswer\""},
      {R"({"type":"rollback","sdp":""})", "Session description has an unknown type \"rollback\""},
      {R"({"type":"Offer","sdp":"v=0"})", "Session description has an unknown type \"Offer\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_description_text(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.message(), c.message);
  }
}

}  // namespace
}  // namespace voice_call
