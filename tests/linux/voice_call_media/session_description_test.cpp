/*
 * Checks that a session description keeps its type and SDP when written to JSON and when read from
 * an object or text, and that other input is refused with a message that points at the cause.
 */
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

  auto offer = parse_description_text(R"({"type":"offer","sdp":"v=0\r\n"})");
  ASSERT_TRUE(offer) << offer.message();
  EXPECT_EQ(*offer, (SessionDescription{"offer", "v=0\r\n"}));
}

TEST(SessionDescription, RefusesWhatIsNotADescription) {
  const struct {
    const char* text;
    const char* message_part;
  } cases[] = {
      {R"("just a string")", "not a JSON object"},
      {R"({"sdp":"v=0"})", "\"type\""},
      {R"({"type":1,"sdp":"v=0"})", "\"type\""},
      {R"({"type":"pranswer","sdp":"v=0"})", "pranswer"},
      {R"({"type":"Offer","sdp":"v=0"})", "Offer"},
      {R"({"type":"offer"})", "\"sdp\""},
      {R"({"type":"offer","sdp":null})", "\"sdp\""},
      {R"({"type":"offer",)", "parse error"},
  };
  // The type must match exactly: pranswer, though WebRTC defines it, and the capitalised Offer are
  // both refused, and the message has to quote them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_description_text(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.message().find(c.message_part), std::string::npos) << parsed.message();
  }
}

}  // namespace
}  // namespace voice_call
