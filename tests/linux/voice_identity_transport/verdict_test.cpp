/*
 * Pins down how decode_response turns a route, an HTTP status and a body into a verdict with two
 * halves: a result, which holds either the decoded object or an error text, and a diagnostic
 * object for the host. A table fixes which rule wins when several could apply, generated bodies
 * probe the nesting limit, and the last test fixes the exact text of the diagnostic. It also
 * covers transport_failure, which builds the same kind of verdict when there is no HTTP status to
 * report. The calls share no state, so rows and tests can be added or reordered freely.
 */
#include "voice_identity/verdict.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::json;
using voice_identity::decode_response;

// Every row of the verdict order, with the diagnostic each one reports.
TEST(Verdict, CompleteResponsesDecodeInTheirOrderWithTheirDiagnostic) {
  // These two sit on either side of the length limit for an error code: 100 letters come back
  // whole as the message, while 101 give server_error_unknown.
  const std::string code_100(100, 'a');
  const std::string code_101(101, 'a');
  // An empty value marks a row that must fail, and only then is error compared. category and
  // server_code are checked for both kinds of row.
  struct Case {
    long status;
    std::string body;
    std::optional<json> value;  // success with this object
    std::string error;          // otherwise this text
    std::string category;
    std::string server_code;
  };
  // Status is judged before the body: 503 and 429 keep their own message even when the body names
  // request_time, which then shows up only as server_code. A 2xx needs a JSON object. For the
  // other statuses, a body that is not an object is server_response_invalid, an object without a
  // string error is server_http_error, and a string with a capital, a space or an accented letter
  // is server_error_unknown. The message and server_code can differ: no_such_call is passed on as
  // the message but logged as unrecognized.
  const Case cases[] = {
      {200, R"({"calls":[]})", json{{"calls", json::array()}}, "", "response", "unrecognized"},
      {200, " {} \n", json::object(), "", "response", "unrecognized"},
      {299, R"({"a":1})", json{{"a", 1}}, "", "response", "unrecognized"},
      // A success keeps its object even when it names an error.
      {200, R"({"error":"request_time"})", json{{"error", "request_time"}}, "", "response", "request_time"},
      {200, "[1,2]", std::nullopt, "server_response_invalid", "response", "unrecognized"},
      {200, "null", std::nullopt, "server_response_invalid", "response", "unrecognized"},
      {200, "not json", std::nullopt, "server_response_invalid", "response", "unrecognized"},
      {200, "", std::nullopt, "server_response_invalid", "response", "unrecognized"},
      {200, "{\"a\":\"\xff\"}", std::nullopt, "server_response_invalid", "response", "unrecognized"},
      {500, "", std::nullopt, "server_unavailable", "server", "unrecognized"},
      {503, R"({"error":"request_time"})", std::nullopt, "server_unavailable", "server", "request_time"},
      {599, R"({"error":"busy"})", std::nullopt, "server_unavailable", "server", "unrecognized"},
      {429, "slow down", std::nullopt, "server_rate_limit", "server", "unrecognized"},
      {429, R"({"error":"request_time"})", std::nullopt, "server_rate_limit", "server", "request_time"},
      {400, R"({"error":"request_time"})", std::nullopt, "request_time", "server", "request_time"},
      {400, "<html>", std::nullopt, "server_response_invalid", "server", "unrecognized"},
      {404, R"(["error"])", std::nullopt, "server_response_invalid", "server", "unrecognized"},
      {404, R"({"error":"no_such_call"})", std::nullopt, "no_such_call", "server", "unrecognized"},
      {404, R"({"error":"Not_found"})", std::nullopt, "server_error_unknown", "server", "unrecognized"},
      {404, R"({"error":"not found"})", std::nullopt, "server_error_unknown", "server", "unrecognized"},
      {404, R"({"error":"caf\u00e9"})", std::nullopt, "server_error_unknown", "server", "unrecognized"},
      {404, R"({"error":")" + code_100 + R"("})", std::nullopt, code_100, "server", "unrecognized"},
      {404, R"({"error":")" + code_101 + R"("})", std::nullopt, "server_error_unknown", "server", "unrecognized"},
      {404, R"({"error":404})", std::nullopt, "server_http_error", "server", "unrecognized"},
      {404, R"({"error":null})", std::nullopt, "server_http_error", "server", "unrecognized"},
      {404, R"({"message":"gone"})", std::nullopt, "server_http_error", "server", "unrecognized"},
      {404, R"({"error":""})", std::nullopt, "", "server", "unrecognized"},
      {302, R"({"error":"moved"})", std::nullopt, "moved", "server", "unrecognized"},
      {199, R"({"error":"early"})", std::nullopt, "early", "server", "unrecognized"},
  };
  for (const auto& c : cases) {
    // The body is cut to 60 characters to keep the trace readable for the rows with long codes. An
    // empty body is fine here, since substr accepts a start equal to the length.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
    auto verdict = decode_response("/v2/call", c.status, c.body);
    // This tests whether the optional is set, not what the JSON holds, so the row expecting an
    // empty object still takes the success branch.
    if (c.value) {
      // ASSERT leaves the test at once, so a failed result is never dereferenced on the next line;
      // the remaining rows are then not run.
      ASSERT_TRUE(verdict.result.ok()) << verdict.result.message();
      EXPECT_EQ(*verdict.result, *c.value);
    } else {
      ASSERT_FALSE(verdict.result.ok());
      EXPECT_EQ(verdict.result.message(), c.error);
    }
    // Comparing the whole object also catches a member that should not be there. The extra
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ(verdict.diagnostic,
              (json{{"category", c.category}, {"event", "diagnostic"}, {"http_status", c.status},
                    {"route", "/v2/call"}, {"server_code", c.server_code}}));
  }
}

// Found by fuzzing: a body within the size limit nested so deep that copying
// or writing the response (a pairing reply passes it on whole) overflowed the
// stack and killed the back end.
TEST(Verdict, BodiesNestedTooDeeplyAreInvalid) {
  // An object whose member holds `levels` - 1 nested arrays: `levels` in all.
  auto nested = [](std::size_t levels) {
    // The object counts as one level, so nested(3) gives {"a":[[]]}. levels must be at least 1,
    // because 0 would wrap around in the unsigned subtraction.
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  const auto limit = static_cast<std::size_t>(voice_identity::max_response_depth);

  // The limit is inclusive: a body of exactly this depth still decodes.
  auto at_limit = decode_response("/v2/pair/preview", 200, nested(limit));
  ASSERT_TRUE(at_limit.result.ok());
  EXPECT_TRUE(at_limit.result->is_object());

  // The first depth pins the edge. The second makes a body of 1,000,004 bytes, deep enough that a
  // check which itself recursed once per level could run out of stack.
  for (std::size_t levels : {limit + 1, std::size_t{500000}}) {
    SCOPED_TRACE(levels);
    auto verdict = decode_response("/v2/pair/preview", 200, nested(levels));
    ASSERT_FALSE(verdict.result.ok());
    EXPECT_EQ(verdict.result.message(), "server_response_invalid");
    EXPECT_EQ(verdict.diagnostic["category"], "response");
    EXPECT_EQ(verdict.diagnostic["server_code"], "unrecognized");
  }
  // An error response nested too deep reads as one without an error code.
  auto error = decode_response("/v2/poll", 400,
                               R"({"error":"request_time","x":)" + std::string(limit, '[') +
                                   std::string(limit, ']') + "}");
  // The object adds one level to its `limit` arrays, so this body is one too deep. The same code
  // in a shallow 400 body is reported as both message and server_code.
  ASSERT_FALSE(error.result.ok());
  EXPECT_EQ(error.result.message(), "server_response_invalid");
  EXPECT_EQ(error.diagnostic["server_code"], "unrecognized");
}

// Literal text is compared, so key order, spacing and the null status are all part of what is
// checked.
TEST(Verdict, DiagnosticsSerialiseAsTheHostReadsThem) {
  EXPECT_EQ(platform::to_text(decode_response("/v2/poll", 200, "{}").diagnostic),
            R"({"category":"response","event":"diagnostic","http_status":200,"route":"/v2/poll","server_code":"unrecognized"})");
  // With no HTTP reply the given code serves twice, as the result's message and as server_code.
  auto failure = voice_identity::transport_failure("/v2/poll", "network_timeout");
  EXPECT_EQ(platform::to_text(failure.diagnostic),
            R"({"category":"network","event":"diagnostic","http_status":null,"route":"/v2/poll","server_code":"network_timeout"})");
  ASSERT_FALSE(failure.result.ok());
  EXPECT_EQ(failure.result.message(), "network_timeout");
}

}  // namespace
