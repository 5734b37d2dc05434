// Echo, the sandbox's second device: it answers whatever rings there, calls
// you when asked and gives up on a call you leave ringing; it tells its
// status changes on standard error.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/call_device.hpp"

namespace sandbox {

// One line of the sandbox's own on standard error.
void say(const std::string& text);

class EchoDevice {
 public:
  explicit EchoDevice(test_support::CallDevice& device) : device_(device) {}

  const std::string& id() const { return device_.id(); }
  // Calls `peer` as soon as Echo is free; hangs up when the call still rings
  // `give_up` after it began to ring (its set-up, relay gathering included,
  // is not the callee's time to answer).
  void call(const std::string& peer, std::chrono::seconds give_up);
  // Reads what Echo's back end wrote and acts on it; call it often.
  void pump();

 private:
  using Clock = std::chrono::steady_clock;
  // Echo's own call, until it is answered or ends.
  enum class Calling { no, waiting, placed, ringing };

  void place();

  test_support::CallDevice& device_;
  std::size_t seen_ = 0;
  std::string last_status_;
  bool answered_ = false;
  bool active_ = false;
  Clock::time_point idle_since_ = Clock::now();
  Calling calling_ = Calling::no;
  std::string callee_;
  std::chrono::seconds give_up_{};
  Clock::time_point placed_at_;
  std::optional<Clock::time_point> rang_at_;
};

}  // namespace sandbox
