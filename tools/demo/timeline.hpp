// The demo's running account of both devices: every event either back end
// writes, as it arrives, one line each (seconds since the start, device,
// event), and the story's own steps between them. The same lines are kept
// for the report.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "support/call_device.hpp"

namespace demo {

using Clock = std::chrono::steady_clock;
using Match = std::function<bool(const platform::json&)>;

class Timeline {
 public:
  explicit Timeline(std::vector<test_support::CallDevice*> devices);

  // A story line ("—— Ann calls Bob").
  void step(const std::string& text);
  // A line for one device that is not one of its events.
  void note(const test_support::CallDevice& device, const std::string& text);

  // Reads both devices' events, printing each, until `device` writes one that
  // satisfies `match` (which is returned) or `timeout` passes.
  std::optional<platform::json> wait(test_support::CallDevice& device, const Match& match,
                                     std::chrono::milliseconds timeout);
  // The same for a state event; the device's current state counts.
  std::optional<platform::json> wait_state(test_support::CallDevice& device, const Match& match,
                                           std::chrono::milliseconds timeout);
  // Reads and prints for `period`, whatever arrives.
  void pass(std::chrono::milliseconds period);

  double seconds() const;  // since the timeline began
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  struct Seen {
    test_support::CallDevice* device;
    std::optional<platform::json> last_state;
  };
  // One round over the devices; the first matching event of `want`, if any.
  std::optional<platform::json> read_round(test_support::CallDevice* want, const Match* match);
  void print(const std::string& who, const std::string& text);
  std::string describe(Seen& seen, const platform::json& event);

  Clock::time_point start_ = Clock::now();
  std::vector<Seen> devices_;
  std::size_t name_width_ = 4;
  std::vector<std::string> lines_;
};

}  // namespace demo
