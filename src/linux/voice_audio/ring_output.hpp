// The ring tone, played in its double-ring pattern on a thread of its own
// until the owner lets go of it. The tone is "quorbit-ring.oga", installed
// beside the executable; it plays through `pw-play` at the device's own volume.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/result.hpp"
#include "voice_audio/endpoint.hpp"

namespace voice_audio {

using namespace std::chrono_literals;

// Each ring plays for as long as the sound lasts, but at most this long.
inline constexpr auto ring_limit = 350ms;
// Pattern: ring, short pause, ring, long pause, again.
inline constexpr auto short_pause = 200ms;
inline constexpr auto long_pause = 700ms;
// How often a ring or a pause looks at the stop flag.
inline constexpr auto stop_poll_interval = 10ms;

// The installed ring tone: "quorbit-ring.oga" beside the running executable.
platform::Result<std::filesystem::path> ring_file();

// Plays the ring tone once on `output` (none: the default output) and returns
// when it ends, after `limit`, or soon after `stop` is set; the player is
// killed in the last two cases, which count as success.
platform::Status play_ring_file(const std::optional<Endpoint>& output,
                                const std::atomic<bool>& stop,
                                std::chrono::steady_clock::duration limit);

class RingOutput {
 public:
  // Starts ringing at once, on the player thread.
  static RingOutput start(std::optional<Endpoint> output);

  RingOutput(RingOutput&&) noexcept = default;
  RingOutput& operator=(RingOutput&& other) noexcept;
  RingOutput(const RingOutput&) = delete;
  RingOutput& operator=(const RingOutput&) = delete;
  // Stops the tone (the player is killed within about 10 ms) and joins the thread.
  ~RingOutput();

  // The first playback failure; ringing has ended once there is one.
  std::optional<std::string> error() const;

 private:
  struct Shared;
  RingOutput() = default;
  void stop() noexcept;

  std::shared_ptr<Shared> shared_;
  std::thread player_;
};

}  // namespace voice_audio
