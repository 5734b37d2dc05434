#include "voice_audio/devices.hpp"

#include <algorithm>

#include "platform/process.hpp"
#include "voice_audio/tools.hpp"

namespace voice_audio {

namespace {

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
  while (true) {
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < line.size() && !is_space(line[end])) ++end;
    std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    while (!word.empty() && word.front() == '*') word.remove_prefix(1);
    while (!word.empty() && word.back() == '.') word.remove_suffix(1);
    if (!word.empty() && std::all_of(word.begin(), word.end(),
                                     [](char c) { return c >= '0' && c <= '9'; })) {
      return std::string(word);
    }
  }
}

// Length of the valid UTF-8 sequence at the start of s, or, when it is
// invalid, the negated length of its maximal invalid prefix (at least 1).
int utf8_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    unsigned char c = byte(i);
    bool ok = i == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return -i;
  }
  return length;
}

}  // namespace

std::string valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    int n = utf8_sequence(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, n));
    } else {
      out.append("\xEF\xBF\xBD");
      n = -n;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> quoted_value(std::string_view line) {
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
  for (const auto& number : sink_node_numbers(valid_utf8(overview->out.view()))) {
    auto inspected = platform::run_captured(wpctl_inspect_command(number));
    if (!inspected) {
      return platform::error("Could not inspect audio device " + number + ": " +
                             inspected.message());
    }
    // A sink that went away meanwhile, or one without a name, is left out.
    if (!inspected->status.success()) continue;
    auto properties = node_properties(valid_utf8(inspected->out.view()));
    if (!properties.name) continue;
    const std::string& id = *properties.name;
    if (std::any_of(found.begin(), found.end(), [&](const Endpoint& e) { return e.id == id; })) {
      continue;
    }
    found.push_back(Endpoint{id, properties.description.value_or(id)});
  }
  if (found.empty()) return platform::error("No PipeWire playback devices were found");
  return found;
}

}  // namespace voice_audio
