/*
 * Checks the JSON that the calling code sends and how it reads the service's replies. The bodies
 * are compared as whole texts, so key order and spacing count. The two poll readers turn a list of
 * call records into one decision each: the idle one says what to do with a call found while none
 * is running, the other how the running call stands. Both return a variant, and the tables name
 * the expected alternative by its index.
 */
#include "voice_call/call_messages.hpp"

#include <gtest/gtest.h>

namespace {

namespace vc = voice_call;
using platform::json;

const std::string own = "install-me";
// A caller outside this list, such as install-eve below, is a stranger and gets declined.
const std::vector<std::string> contacts = {"install-bea", "install-cy"};

TEST(CallBodies, KeysInByteOrderAndIdsCopiedAsReceived) {
  const json offer{{"type", "offer"}, {"sdp", "v=0\r\n"}};
  EXPECT_EQ(platform::to_text(vc::call_body("install-bea", offer)),
            R"({"offer":{"sdp":"v=0\r\n","type":"offer"},"recipient":"install-bea"})");
  EXPECT_EQ(platform::to_text(vc::answer_body("c1", json{{"type", "answer"}, {"sdp", "s"}})),
            R"({"answer":{"sdp":"s","type":"answer"},"call_id":"c1"})");
  // A stored call without a text id is answered with its id as it came.
  EXPECT_EQ(platform::to_text(vc::answer_body(vc::record_id(json{{"state", "ringing"}}),
                                              json{{"type", "answer"}, {"sdp", "s"}})),
            R"({"answer":{"sdp":"s","type":"answer"},"call_id":null})");
  EXPECT_EQ(platform::to_text(vc::call_id_body(json(17))), R"({"call_id":17})");
  EXPECT_EQ(platform::to_text(vc::call_id_body(json(nullptr))), R"({"call_id":null})");
}

TEST(CallBodies, CallIdOfTheCallResponse) {
  EXPECT_EQ(*vc::read_call_id(json{{"call_id", "c9"}}), "c9");
  // An absent, a numeric and a null identifier all fail with the same sentence; a number is not
  // turned into text.
  for (const json& bad : {json::object(), json{{"call_id", 9}}, json{{"call_id", nullptr}}}) {
    SCOPED_TRACE(bad.dump());
    auto id = vc::read_call_id(bad);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.message(), "Call identifier missing");
  }
}

// A record that rings for us from a contact, with the given fields laid over it. An empty argument
// keeps the defaults; passing null sets a member to null but does not remove it, so rows that need
// a member absent build their record by hand.
json record(json fields) {
  json r = {{"id", "c1"}, {"state", "ringing"}, {"recipient", own}, {"caller", "install-bea"}};
  for (auto& [k, v] : fields.items()) r[k] = v;
  return r;
}

TEST(IdlePoll, DecidesWhatTheWorkerDoes) {
  // The order must match the alternatives of the variant from read_idle_poll, because the test
  // compares the enum's value with index().
  enum Kind { none, incoming, decline, hangup };
  struct Case {
    const char* name;
    json response;
    Kind kind;
    json id;  // for decline and hangup
  };
  // Records with an inactive state are skipped and the first active one decides: with declined,
  // then c2 connected, then ringing, c2 is hung up and the ringing record is never acted on.
  // States are case-sensitive, so "Ringing" is not active, and neither is a state that is not
  // text.
  const Case cases[] = {
      {"no calls member", json::object(), none, nullptr},
      {"calls not an array", json{{"calls", json::object()}}, none, nullptr},
      {"not an object", json::array(), none, nullptr},
      {"only final calls", json{{"calls", {record({{"state", "ended"}}), record({{"state", 3}})}}}, none, nullptr},
      {"ringing from a contact", json{{"calls", {record({})}}}, incoming, nullptr},
      {"ringing from a stranger", json{{"calls", {record({{"caller", "install-eve"}})}}}, decline, "c1"},
      {"caller missing is a stranger", json{{"calls", {record({{"caller", nullptr}})}}}, decline, "c1"},
      {"id copied as received", json{{"calls", {record({{"caller", "x"}, {"id", 42}})}}}, decline, 42},
      {"connected for us is stale", json{{"calls", {record({{"state", "connected"}})}}}, hangup, "c1"},
      {"our own ringing call is stale", json{{"calls", {record({{"recipient", "install-bea"}, {"caller", own}})}}}, hangup, "c1"},
      {"missing id is null", json{{"calls", {json{{"state", "connecting"}}}}}, hangup, nullptr},
      {"first active record decides",
       json{{"calls", {record({{"state", "declined"}}), record({{"id", "c2"}, {"state", "connected"}}), record({})}}},
       hangup, "c2"},
      {"Ringing is not ringing", json{{"calls", {record({{"state", "Ringing"}})}}}, none, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = vc::read_idle_poll(c.response, own, contacts);
    ASSERT_EQ(outcome.index(), static_cast<std::size_t>(c.kind));
    if (auto* in = std::get_if<vc::idle::Incoming>(&outcome)) {
      EXPECT_EQ(in->caller, "install-bea");
      // The record is handed over whole, not just its caller.
      EXPECT_EQ(in->record, c.response["calls"][0]);
    }
    if (auto* d = std::get_if<vc::idle::DeclineStranger>(&outcome)) EXPECT_EQ(d->id, c.id);
    if (auto* h = std::get_if<vc::idle::HangupStale>(&outcome)) EXPECT_EQ(h->id, c.id);
  }
}

TEST(CallPoll, DecidesWhatARunningCallDoes) {
  const std::string answer_text = R"({"sdp":"v=0","type":"answer"})";
  struct Case {
    const char* name;
    json response;
    // False once the answer has been applied; a malformed answer in a later poll is then ignored
    // instead of reported.
    bool read_answer;
    std::size_t kind;  // 0 gone, 1 active, 2 final
    std::string detail;  // active: state/answer marker; final: status
  };
  // The polls look for the call "1", and a record with the number 1 does not match it, so the call
  // counts as gone. An answer's text is not parsed at this stage, which is why "nope" passes
  // through.
  const Case cases[] = {
      {"empty", json{{"calls", json::array()}}, true, 0, ""},
      {"no calls", json::object(), true, 0, ""},
      {"numeric id never matches", json{{"calls", {record({{"id", 1}})}}}, true, 0, ""},
      {"ringing, answer absent", json{{"calls", {record({{"id", "1"}})}}}, true, 1, "ringing"},
      {"answer null waits", json{{"calls", {record({{"id", "1"}, {"answer", nullptr}})}}}, true, 1, "ringing"},
      {"answer given", json{{"calls", {record({{"id", "1"}, {"state", "connecting"}, {"answer", answer_text}})}}}, true, 1, "answer"},
      {"answer not read once applied", json{{"calls", {record({{"id", "1"}, {"answer", json::object()}})}}}, false, 1, "ringing"},
      {"answer as object", json{{"calls", {record({{"id", "1"}, {"answer", json::object()}})}}}, true, 1, "error:Answer missing"},
      // Read as a description by the call, with the reader's sentences.
      {"answer text passed on as it came", json{{"calls", {record({{"id", "1"}, {"answer", "nope"}})}}}, true, 1,
       "answer:nope"},
      {"declined", json{{"calls", {record({{"id", "1"}, {"state", "declined"}, {"reason", "busy"}})}}}, true, 2,
       "The person you called is unavailable."},
      {"Declined is another state", json{{"calls", {record({{"id", "1"}, {"state", "Declined"}, {"reason", "busy"}})}}}, true, 2,
       "Declined: busy"},
      {"state missing", json{{"calls", {json{{"id", "1"}, {"reason", "lost"}}}}}, true, 2, "failed: lost"},
      {"neither state nor reason", json{{"calls", {json{{"id", "1"}}}}}, true, 2, "failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = vc::read_call_poll(c.response, "1", c.read_answer);
    ASSERT_EQ(outcome.index(), c.kind);
    if (auto* a = std::get_if<vc::running::Active>(&outcome)) {
      // A bare "answer" stands for answer_text, while "answer:nope" carries the expected text
      // after its seven-character prefix.
      if (c.detail == "answer" || c.detail.rfind("answer:", 0) == 0) {
        ASSERT_TRUE(a->answer);
        EXPECT_EQ(*a->answer, c.detail == "answer" ? answer_text : c.detail.substr(7));
        EXPECT_FALSE(a->error);
      } else if (c.detail.rfind("error:", 0) == 0) {
        EXPECT_EQ(a->error, c.detail.substr(6));
        EXPECT_FALSE(a->answer);
      } else {
        // Only rows without an answer or error reach this check, so the state of the "answer
        // given" row is not compared.
        EXPECT_EQ(a->state, c.detail);
        EXPECT_FALSE(a->answer);
        EXPECT_FALSE(a->error);
      }
    }
    // The exact state "declined" has its own sentence and its reason is not shown. Other final
    // states read "state: reason", with "failed" for a missing state and nothing for a missing
    // reason.
    if (auto* f = std::get_if<vc::running::Final>(&outcome)) EXPECT_EQ(f->status, c.detail);
  }
}

}  // namespace
