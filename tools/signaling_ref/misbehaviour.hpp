// Ways the service can be told to misbehave, for tests of its clients. A rule
// applies to the next `times` requests on its route (any route when none is
// given; `times` 0: until cleared), before any checking of the request. A rule
// that names a "device" (an installation id) applies only to that device's
// requests, so one side of a call can be made to fail while the other goes on:
// the id is read from the request's envelope without checking its signature,
// which is fine for choosing a test rule and for nothing else.
//
//   {"op":"misbehave","route":"/v2/poll","device":"install-…","status":503,"times":0}
//   {"op":"misbehave","route":"/v2/poll","status":503,"body":"busy"}
//   {"op":"misbehave","delay_ms":3000}                  then answers normally
//   {"op":"misbehave","hang":true}                      never answers
//   {"op":"misbehave","status":302,"location":"https://…","body":"{}"}
//   {"op":"misbehave","status":200,"pad_to":2000000}    a JSON object of exactly that size
//   {"op":"misbehave","status":200,"pad_to":2000001,"chunked":true}   no declared length
//   {"op":"misbehave","status":200,"declared_length":100,"body":"{}"} closes the
//        connection after the body, short of the declared length
//   {"op":"misbehave","route":"/v2/poll","flip_fingerprint":true}   answers normally,
//        with one hex digit changed in each DTLS fingerprint of the descriptions in
//        the answer: a peer impersonated on the way
//   {"op":"misbehave","route":"/v2/poll","unreachable_candidates":true}   answers
//        normally, with the port of every ICE candidate in the descriptions of
//        the answer changed to 9, where nobody listens: no pair can connect
//   {"op":"misbehave",…,"replace":true}   drops every other rule in the same step, so
//        no request in between gets the service's own answer
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace signaling_ref {

struct Misbehaviour {
  std::string route;   // empty: every route
  std::string device;  // empty: every device's requests
  int times = 1;       // 0: until cleared
  std::chrono::milliseconds delay{0};
  bool hang = false;
  std::optional<int> status;  // a fixed answer instead of the service's
  std::string body;
  std::string content_type = "application/json";
  std::optional<std::string> location;
  std::optional<std::int64_t> declared_length;
  bool chunked = false;
  bool flip_fingerprint = false;
  bool unreachable_candidates = false;
};

// `text` with the first hex digit of every "a=fingerprint:<hash> " value
// changed (0 <-> 1, any other to 0).
std::string flip_fingerprints(std::string text);

// `text` with the port of every "a=candidate:" line changed to 9 (the
// discard port: UDP sent there is dropped without a word).
std::string unreachable_candidates(std::string text);

platform::Result<Misbehaviour> parse_misbehaviour(const platform::json& command);

class Misbehaviours {
 public:
  void add(Misbehaviour rule);
  // `rule` becomes the only one.
  void replace(Misbehaviour rule);
  void clear();
  // The rule for a request to `path` from `device` (empty when the request
  // names none), counting it as used.
  std::optional<Misbehaviour> take(const std::string& path, const std::string& device);

 private:
  std::mutex lock_;
  std::deque<Misbehaviour> rules_;
};

}  // namespace signaling_ref
