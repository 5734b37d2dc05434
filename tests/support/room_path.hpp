// A room between a PipeWire session's speaker and its microphone, the way a
// desktop's audio has one: a `pipewire -c` client running filter-chain's
// builtin convolver on a generated impulse response (room_response.hpp),
// capturing the speaker sink's monitor and playing into the microphone's feed
// sink. And the desktop's own echo canceller as an anchor beside it:
// libpipewire-module-echo-cancel with webrtc-audio-processing between the
// microphone and the speaker, its nodes made the session's defaults. Each is
// killed when destroyed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "support/room_response.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class RoomPath {
 public:
  RoomPath(const std::filesystem::path& runtime_dir, const Room& room, const std::string& speaker_sink,
           const std::string& microphone_feed);
  RoomPath(const RoomPath&) = delete;
  RoomPath& operator=(const RoomPath&) = delete;

  // Empty when running; otherwise why not.
  const std::string& failure() const { return failure_; }

 private:
  TempDir dir_;
  std::string failure_;
  std::optional<platform::Child> child_;
};

class EchoCancelModule {
 public:
  static constexpr const char* source_name = "quorbit-ec-source";
  static constexpr const char* sink_name = "quorbit-ec-sink";

  EchoCancelModule(const std::filesystem::path& runtime_dir, const std::string& microphone_source,
                   const std::string& speaker_sink);
  EchoCancelModule(const EchoCancelModule&) = delete;
  EchoCancelModule& operator=(const EchoCancelModule&) = delete;

  const std::string& failure() const { return failure_; }

 private:
  TempDir dir_;
  std::string failure_;
  std::optional<platform::Child> child_;
};

// The object id of the node named `name` in that session; none while there
// is no such node.
std::optional<std::string> node_id(const std::filesystem::path& runtime_dir, const std::string& name);

}  // namespace test_support
