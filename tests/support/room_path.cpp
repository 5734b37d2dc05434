/*
 * Adds audio processing to a running PipeWire session by starting further pipewire clients, each
 * on a configuration written here. RoomPath carries what a speaker sink plays, filtered by a
 * room's response, to the sink that feeds a microphone. EchoCancelModule puts echo-cancelling
 * nodes in front of a microphone and a speaker and makes them the session's defaults. Both
 * constructors write the file, start the client and wait until its nodes are listed; they report
 * trouble in failure_ and do not throw for it.
 */
#include "support/room_path.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/pipewire_session.hpp"
#include "support/wav_file.hpp"

namespace test_support {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Applies to each wait separately: EchoCancelModule waits for two nodes and then for the defaults,
// so it can take about 45 s before it gives up.
constexpr auto start_timeout = std::chrono::seconds(15);
// The convolver reads the file's samples as they are: the response's peak
// kept this far under full scale, the rest of its gain in the node's `gain`.
constexpr double response_peak = 0.9;

// What a client needs to run one filter or echo-cancel module against a
// session's server, and nothing of its own devices.
constexpr const char* client_preamble = R"(context.properties = { log.level = 1 }
context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.*       = support/libspa-support
}
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-adapter }
)";

// A spawned client has not necessarily created its nodes yet, so being listed by the server is
// taken as the sign that it is ready.
bool wait_for_node(const fs::path& runtime_dir, const std::string& name) {
  const auto deadline = Clock::now() + start_timeout;
  while (Clock::now() < deadline) {
    if (node_id(runtime_dir, name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Writes `text` to `conf` and runs a client on it.
std::optional<platform::Child> start_client(const fs::path& runtime_dir, const fs::path& conf, const std::string& text,
                                            std::string& failure) {
  std::ofstream out(conf);
  out << text;
  // Closing flushes the text, so the check below also catches a late write error, and the client
  // started next finds the whole file.
  out.close();
  if (!out) {
    failure = "cannot write " + conf.string();
    return std::nullopt;
  }
  // The client reaches the right session through XDG_RUNTIME_DIR in its environment. Its standard
  // error is inherited, so its complaints show up in the test's output.
  auto child = platform::Child::spawn(with_audio_priority({"/usr/bin/pipewire", "-c", conf.string()}),
                                      platform::Stream::null, platform::Stream::null, platform::Stream::inherit,
                                      environment_for_session(runtime_dir));
  if (!child) {
    failure = "cannot start pipewire -c " + conf.string() + ": " + child.message();
    return std::nullopt;
  }
  return std::move(*child);
}

}  // namespace

// pw-cli prints a header line for each node, followed by its properties, so the last id seen
// belongs to the name that matches. The closing quote in `wanted` keeps "room" from matching
// "room-2". If several nodes share the name, the first one listed wins.
std::optional<std::string> node_id(const fs::path& runtime_dir, const std::string& name) {
  auto listing = run_in_session(runtime_dir, {"/usr/bin/pw-cli", "ls", "Node"});
  if (!listing) return std::nullopt;
  std::istringstream lines(*listing);
  std::string id;
  const std::string wanted = "node.name = \"" + name + "\"";
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("id ");
    if (at != std::string::npos && line.find(',', at) != std::string::npos &&
        line.find_first_not_of(" \t") == at) {
      // In "\tid 42, type ..." `at` is 1 and the comma is at 6, so this takes 2 characters from
      // position 4: "42".
      id = line.substr(at + 3, line.find(',', at) - at - 3);
    } else if (line.find(wanted) != std::string::npos && !id.empty()) {
      return id;
    }
  }
  return std::nullopt;
}

RoomPath::RoomPath(const fs::path& runtime_dir, const Room& room, const std::string& speaker_sink,
                   const std::string& microphone_feed) {
  const auto response = room_response(room);
  float peak = 0;
  for (float v : response) peak = std::max(peak, std::abs(v));
  // The file holds response / gain and the convolver multiplies by gain, so the overall level is
  // unchanged. With a peak of 1.8 the gain is 2, and the peak is stored as 0.9 * 32767, rounded to
  // 29490. Without the division, values above 1 would not fit in 16 bits.
  const double gain = peak / response_peak;
  std::vector<std::int16_t> pcm(response.size());
  for (std::size_t i = 0; i < response.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(std::lround(response[i] / gain * 32767));
  const fs::path wav = dir_.path() / "room.wav", conf = dir_.path() / "room.conf";
  if (!write_wav(wav, pcm)) {
    failure_ = "cannot write the room's response";
    return;
  }
  // client_preamble leaves the context.modules list open, and the "]" at the end of this text
  // closes it. The quotes next to the raw string delimiters belong to the configuration: they
  // enclose the inserted path and node names. stream.capture.sink makes the capture side record
  // what the speaker sink plays instead of looking for a source.
  std::ostringstream out;
  out << client_preamble << R"(  { name = libpipewire-module-filter-chain
    args = {
      node.description = "Room"
      media.name = "Room"
      audio.channels = 1
      audio.position = [ MONO ]
      filter.graph = {
        nodes = [ { type = builtin name = room label = convolver
                    config = { filename = ")"
      << wav.string() << "\" gain = " << gain << R"( } } ]
      }
      capture.props = { node.name = "quorbit-room-speaker" stream.capture.sink = true
                        target.object = ")"
      << speaker_sink << R"(" node.passive = true }
      playback.props = { node.name = "quorbit-room-microphone" target.object = ")"
      << microphone_feed << R"(" node.passive = true }
    }
  }
]
)";
  child_ = start_client(runtime_dir, conf, out.str(), failure_);
  if (!child_) return;
  // Just the playback node is waited for, so the name here has to match the one in playback.props
  // above.
  if (!wait_for_node(runtime_dir, "quorbit-room-microphone")) failure_ = "the room's filter never appeared";
}

// Applications play to sink_name and record from source_name. The module passes the played sound
// on to the real speaker and uses it as the reference for removing echo from the real microphone's
// signal. Both real devices are named explicitly as targets, so changing the defaults below does
// not redirect the module to its own nodes.
EchoCancelModule::EchoCancelModule(const fs::path& runtime_dir, const std::string& microphone_source,
                                   const std::string& speaker_sink) {
  const fs::path conf = dir_.path() / "echo-cancel.conf";
  std::ostringstream out;
  // As a desktop sets it up: Debian's webrtc-audio-processing with the
  // module's defaults (its high-pass filter and noise suppression on).
  out << client_preamble << R"(  { name = libpipewire-module-echo-cancel
    args = {
      library.name = aec/libspa-aec-webrtc
      audio.channels = 1
      audio.position = [ MONO ]
      capture.props = { node.name = "quorbit-ec-capture" target.object = ")"
      << microphone_source << R"(" }
      source.props = { node.name = ")" << source_name << R"(" node.description = "Echo-cancelled microphone" }
      sink.props = { node.name = ")" << sink_name << R"(" node.description = "Echo-cancelled speaker" }
      playback.props = { node.name = "quorbit-ec-playback" target.object = ")"
      << speaker_sink << R"(" }
    }
  }
]
)";
  child_ = start_client(runtime_dir, conf, out.str(), failure_);
  if (!child_) return;
  // Each node has to exist before it can be made a default, since wpctl takes its numeric id and
  // not its name.
  for (const char* name : {source_name, sink_name}) {
    if (!wait_for_node(runtime_dir, name)) {
      failure_ = std::string("the echo-cancel module's ") + name + " never appeared";
      return;
    }
    if (!run_in_session(runtime_dir, {"/usr/bin/wpctl", "set-default", *node_id(runtime_dir, name)})) {
      failure_ = std::string("wpctl could not make ") + name + " a default";
      return;
    }
  }
  // set-default records a preference that the session manager acts on afterwards, so its success
  // does not show that the default has changed. Both defaults have to be right in the same round;
  // that is the successful return, and leaving the loop means time ran out.
  const auto deadline = Clock::now() + start_timeout;
  while (Clock::now() < deadline) {
    auto source = run_in_session(runtime_dir, {"/usr/bin/wpctl", "inspect", "@DEFAULT_AUDIO_SOURCE@"});
    auto sink = run_in_session(runtime_dir, {"/usr/bin/wpctl", "inspect", "@DEFAULT_AUDIO_SINK@"});
    if (source && sink && source->find(std::string("node.name = \"") + source_name + "\"") != std::string::npos &&
        sink->find(std::string("node.name = \"") + sink_name + "\"") != std::string::npos)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  failure_ = "the echo-cancel module's nodes did not become the defaults";
}

}  // namespace test_support
