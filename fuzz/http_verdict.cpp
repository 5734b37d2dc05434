// The signed transport's reading of a complete HTTP response (any status, the
// whole body) into a verdict: voice_identity::decode_response, then what the
// transport and its callers do with it (the diagnostic event written, a
// successful response passed on whole inside a reply event).
//
// Input: two bytes of status (0 to 999, as libcurl may report), one byte that
// picks the route, then the body.
//
// Checks (verdict.hpp, transport.hpp, README "Events"): the diagnostic is
// {"category","event":"diagnostic","http_status","route","server_code"} with
// category "response" for 2xx and "server" otherwise and server_code either
// "unrecognized" or the one recognised code; 5xx is "server_unavailable", 429
// "server_rate_limit", a body that is not a JSON object (or nests deeper than
// max_response_depth) "server_response_invalid", a 2xx object is the result itself; any other
// error is a short code of [a-z0-9_]. Every event built from a verdict
// serialises to valid UTF-8.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "voice_identity/verdict.hpp"

namespace {

using platform::json;

const char* const routes[] = {"/v2/poll", "/v2/call", "/v2/answer", "/v2/pair/create",
                              "/v2/pair/accept", "/v2/hangup"};

// Levels of objects and arrays, counted without recursion.
std::size_t depth_of(const json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const json*, std::size_t>> stack{{&value, 1}};
  while (!stack.empty()) {
    auto [node, level] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, level);
    for (const json& child : *node) stack.emplace_back(&child, level + 1);
  }
  return deepest;
}

// The transport passes an empty "error" on as it is, on purpose: the call
// then fails with an empty code.
bool plain_code(const std::string& code) {
  if (code.size() > 100) return false;
  for (char c : code) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const long status = ((long{data[0]} << 8) | data[1]) % 1000;
  const std::string route = routes[data[2] % (sizeof routes / sizeof *routes)];
  const std::string_view body(reinterpret_cast<const char*>(data + 3), size - 3);

  voice_identity::Verdict verdict = voice_identity::decode_response(route, status, body);

  const json& d = verdict.diagnostic;
  const bool success = status >= 200 && status <= 299;
  FUZZ_CHECK(d.is_object() && d.size() == 5);
  FUZZ_CHECK(d.at("event") == "diagnostic");
  FUZZ_CHECK(d.at("category") == (success ? "response" : "server"));
  FUZZ_CHECK(d.at("http_status") == status);
  FUZZ_CHECK(d.at("route") == route);
  FUZZ_CHECK(d.at("server_code") == "unrecognized" || d.at("server_code") == "request_time");
  const std::string diagnostic_line = platform::to_text(d);
  FUZZ_CHECK(fuzz::reference_valid_utf8(diagnostic_line));
  FUZZ_CHECK(json::parse(diagnostic_line) == d);

  const json parsed = json::parse(body, nullptr, false);
  // Deeper than max_response_depth is no object: copying or writing it
  // recurses once per level.
  const bool object = !parsed.is_discarded() && parsed.is_object() &&
                      depth_of(parsed) <= static_cast<std::size_t>(voice_identity::max_response_depth);
  if (object && parsed.contains("error") && parsed["error"] == "request_time") {
    FUZZ_CHECK(d.at("server_code") == "request_time");
  } else {
    FUZZ_CHECK(d.at("server_code") == "unrecognized");
  }

  if (status >= 500) {
    FUZZ_CHECK(!verdict.result && verdict.result.message() == "server_unavailable");
  } else if (status == 429) {
    FUZZ_CHECK(!verdict.result && verdict.result.message() == "server_rate_limit");
  } else if (!object) {
    FUZZ_CHECK(!verdict.result && verdict.result.message() == "server_response_invalid");
  } else if (success) {
    FUZZ_CHECK(verdict.result.ok());
    FUZZ_CHECK(*verdict.result == parsed);
    // Passed on whole, e.g. as a pairing reply event.
    const std::string reply = platform::to_text(
        json{{"event", "pair"}, {"action", "preview"}, {"result", *verdict.result}});
    FUZZ_CHECK(fuzz::reference_valid_utf8(reply));
  } else {
    FUZZ_CHECK(!verdict.result);
    const std::string& code = verdict.result.message();
    FUZZ_CHECK(plain_code(code));
    if (code != "server_http_error" && code != "server_error_unknown") {
      FUZZ_CHECK(parsed.contains("error") && parsed["error"] == code);
    }
  }
  if (!verdict.result) {
    // The caller shows the code in an error event.
    FUZZ_CHECK(plain_code(verdict.result.message()));
  }
  return 0;
}
