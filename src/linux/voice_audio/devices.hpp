// Playback devices that exist right now, read from what `wpctl` prints: the
// overview gives the sink node numbers, each node's properties its stable
// name and its description.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "voice_audio/endpoint.hpp"

namespace voice_audio {

// Every sink, in the order `wpctl status` prints them, without duplicates.
// Blocking: runs `wpctl` once, and once more per sink.
platform::Result<std::vector<Endpoint>> devices();

// The value of a `key = value` line: after the first "=", trimmed, with
// every double quote at either end removed. None without a "=".
std::optional<std::string> quoted_value(std::string_view line);

// The node numbers of the sink list of a `wpctl status` text, in order.
std::vector<std::string> sink_node_numbers(std::string_view status_text);

struct NodeProperties {
  std::optional<std::string> name;         // node.name
  std::optional<std::string> description;  // node.description
};

// The properties of a `wpctl inspect` text (later lines win).
NodeProperties node_properties(std::string_view inspect_text);


}  // namespace voice_audio
