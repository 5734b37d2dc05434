// The state publisher: turns the shared View into "state" events four times a
// second, whenever the result changed, and rings while a call is incoming.
//
//   {"active":false,"busy":false,"caller":"","contacts":{},"event":"state",
//    "incoming":false,"muted":false,"online":true,"ready":true,
//    "ring_error":null,"status":"Ready"}
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/json.hpp"
#include "voice_call/view.hpp"

namespace linux_main {

using namespace std::chrono_literals;

inline constexpr auto publish_interval = 250ms;

// A ring tone that plays until released.
class Ring {
 public:
  virtual ~Ring() = default;
  // The player's first failure, if any.
  virtual std::optional<std::string> error() const = 0;
};

struct PublisherSources {
  // Peer identifier -> display name; an empty object when unreadable.
  std::function<platform::json()> contacts;
  // Starts ringing as the saved settings say; none when nothing should ring
  // this pass (a saved volume of 0).
  std::function<std::unique_ptr<Ring>()> start_ring;
};

platform::json state_event(const voice_call::ViewFields& fields, const platform::json& contacts,
                           const std::optional<std::string>& ring_error);

// One publisher: the last text written and the ring it plays.
class StatePublisher {
 public:
  StatePublisher(voice_call::View& view, PublisherSources sources);
  // One pass: copy the View, ring or stop, write the state if it changed.
  void pass();
  // Passes every 250 ms until QUITTING; stops any ring before returning.
  void run();

 private:
  voice_call::View& view_;
  PublisherSources sources_;
  std::string last_text_;
  std::unique_ptr<Ring> ring_;
};

// The desktop's sources: the paired-contacts cache and the ringer.
PublisherSources desktop_sources();

std::thread start_publisher(voice_call::View& view);

}  // namespace linux_main
