/*
 * Builds the list of playback devices from the text of two wpctl commands. The status text is
 * walked line by line to collect the sink numbers; each number is then inspected, and its
 * properties become one endpoint. Both texts have invalid UTF-8 replaced before they are parsed.
 * The parsers look at views of the text but return strings of their own, and they depend on
 * nothing but their argument.
 */
#include "voice_audio/devices.hpp"

#include "platform/utf8.hpp"

#include <algorithm>

#include "platform/process.hpp"
#include "voice_audio/tools.hpp"

namespace voice_audio {

namespace {

// Compares plain bytes, so no part of a multi-byte UTF-8 character, such as the "│" in a sink
// line, is taken for a space.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Calls f(line) for every line; lines end at a line feed.
template <class F>
void for_each_line(std::string_view text, F f) {
  // A final line feed adds no empty line: "a\nb\n" calls f with "a" and "b". A false from f ends
  // the walk early.
  while (!text.empty()) {
    auto end = text.find('\n');
    bool keep_going = f(text.substr(0, end));
    if (!keep_going || end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The first word of the line that, without leading "*" and trailing ".",
// is all digits: the node number of a sink line ("│  *   35. Speakers ...").
std::optional<std::string> node_number(std::string_view line) {
  // In "│  *   35. Speakers" the word "│" is passed over, "*" strips to nothing, and "35." strips
  // to "35", which is returned.
  while (true) {
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    while (!word.empty() && word.front() == '*') word.remove_prefix(1);
    while (!word.empty() && word.back() == '.') word.remove_suffix(1);
    // The empty check is needed because all_of is true for an empty range: a lone "*" would
    // otherwise count as a number.
    if (!word.empty() && std::all_of(word.begin(), word.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
      return std::string(word);
    }
  }
}

}  // namespace

std::optional<std::string> quoted_value(std::string_view line) {
  // Splitting at the first "=" keeps later ones in the value: node.description = "A=B" gives A=B.
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view value = trim(line.substr(eq + 1));
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

std::vector<std::string> sink_node_numbers(std::string_view status_text) {
  std::vector<std::string> numbers;
  bool in_sinks = false;
  for_each_line(status_text, [&](std::string_view line) {
    if (contains(line, "Sinks:") && !contains(line, "Sink endpoints")) {
      in_sinks = true;
      return true;
    }
    // Numbers above the sink heading belong to other lists and are passed over; the next heading
    // ends the walk, so source numbers stay out.
    if (!in_sinks) return true;
    if (contains(line, "Sink endpoints:") || contains(line, "Sources:")) return false;
    if (auto number = node_number(line)) numbers.push_back(std::move(*number));
    return true;
  });
  return numbers;
}

NodeProperties node_properties(std::string_view inspect_text) {
  NodeProperties properties;
  for_each_line(inspect_text, [&](std::string_view raw) {
    std::string_view line = trim(raw);
    if (contains(line, "node.name =")) {
      properties.name = quoted_value(line);
    } else if (contains(line, "node.description =")) {
      properties.description = quoted_value(line);
    }
    return true;
  });
  return properties;
}

platform::Result<std::vector<Endpoint>> devices() {
  auto overview = platform::run_captured(wpctl_status_command());
  if (!overview) return platform::error("Could not run wpctl: " + overview.message());
  if (!overview->status.success()) return platform::error("Could not read PipeWire audio devices");

  std::vector<Endpoint> found;
  // The numbers own their text, so the loop does not need the status text to outlive this line.
  for (const auto& number : sink_node_numbers(platform::replace_invalid_utf8(overview->out.view()))) {
    auto inspected = platform::run_captured(wpctl_inspect_command(number));
    // Failing to run wpctl at all ends the whole listing, while a failed exit status below costs
    // only that one sink.
    if (!inspected) {
      return platform::error("Could not inspect audio device " + number + ": " +
                             inspected.message());
    }
    // A sink that went away meanwhile, or one without a name, is left out.
    if (!inspected->status.success()) continue;
    auto properties = node_properties(platform::replace_invalid_utf8(inspected->out.view()));
    if (!properties.name) continue;
    const std::string& id = *properties.name;
    // Endpoints are told apart by node name, so the first sink with a given name wins.
    if (std::any_of(found.begin(), found.end(), [&](const Endpoint& e) { return e.id == id; })) {
      continue;
    }
    found.push_back(Endpoint{id, properties.description.value_or(id)});
  }
  // Also reached when every sink was skipped, so a successful result holds at least one endpoint.
  if (found.empty()) return platform::error("No PipeWire playback devices were found");
  return found;
}

}  // namespace voice_audio
