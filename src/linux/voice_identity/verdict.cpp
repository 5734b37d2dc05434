/*
 * Turns the outcome of one HTTP exchange into a Verdict and touches no shared state. A complete
 * response is parsed once and judged by status first, body second; a transport failure has neither
 * and passes its code straight through. Both paths build the diagnostic with the same helper, so
 * the host sees one event shape.
 */
#include "voice_identity/verdict.hpp"

#include <algorithm>

namespace voice_identity {

using platform::json;

namespace {

// The one service code this program acts on by name (a clock out of step).
bool recognised(const std::string& code) { return code == "request_time"; }

// Service codes are passed on only when they are short lower-case words.
bool plain_code(const std::string& code) {
  return code.size() <= 100 && std::all_of(code.begin(), code.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
         });
}

json diagnostic(std::string_view category, json http_status, std::string_view route,
                const std::string& server_code) {
  return json{
      {"category", std::string(category)},
      {"event", "diagnostic"},
      {"http_status", std::move(http_status)},
      {"route", std::string(route)},
      {"server_code", server_code},
  };
}

}  // namespace

Verdict decode_response(std::string_view route, long status, std::string_view body) {
  bool too_deep = false;
  // `depth` counts the containers around the one that starts.
  auto measure = [&too_deep](int depth, json::parse_event_t event, json&) {
    // The outermost container starts at depth 0, so 64 nested levels pass and the 65th, which
    // starts at depth 64, sets the flag.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= max_response_depth) {
      too_deep = true;
    }
    return true;
  };
  // The last argument turns exceptions off: malformed text yields a discarded value, which the
  // next line rejects.
  json parsed = json::parse(body.begin(), body.end(), measure, false);
  const bool valid = !too_deep && !parsed.is_discarded() && parsed.is_object();
  const json* error = nullptr;
  if (valid) {
    auto it = parsed.find("error");
    if (it != parsed.end()) error = &*it;
  }

  // The diagnostic names only a recognised code. A 400 with {"error":"bad_peer"} reports
  // "unrecognized" here, while the caller still receives "bad_peer".
  std::string server_code = "unrecognized";
  if (error != nullptr && error->is_string() && recognised(error->get<std::string>())) {
    server_code = error->get<std::string>();
  }
  const bool success = status >= 200 && status <= 299;
  // The empty error only fills the slot; each branch below assigns the real result.
  Verdict verdict{diagnostic(success ? "response" : "server", status, route, server_code),
                  platform::error("")};

  // Status 5xx and 429 are tested before the body, so a 503 carrying an HTML page is
  // "server_unavailable", whereas a 404 with the same page is "server_response_invalid".
  if (status >= 500) {
    verdict.result = platform::error("server_unavailable");
  } else if (status == 429) {
    verdict.result = platform::error("server_rate_limit");
  } else if (!valid) {
    verdict.result = platform::error("server_response_invalid");
  } else if (success) {
    verdict.result = std::move(parsed);
  } else if (error == nullptr || !error->is_string()) {
    verdict.result = platform::error("server_http_error");
  } else if (!plain_code(error->get<std::string>())) {
    verdict.result = platform::error("server_error_unknown");
  } else {
    verdict.result = platform::error(error->get<std::string>());
  }
  return verdict;
}

Verdict transport_failure(std::string_view route, const std::string& code) {
  return Verdict{diagnostic("network", nullptr, route, code), platform::error(code)};
}

}  // namespace voice_identity
