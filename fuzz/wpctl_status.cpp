// `wpctl status` output, as devices() reads it: made valid UTF-8 with
// replace_invalid_utf8, then sink_node_numbers picks the node numbers of the
// sink list, each of which becomes a `wpctl inspect` argument.
//
// Checks (devices.hpp, utf8.hpp): the replaced text is valid UTF-8 (reference
// decoder) and equals the input when that was valid; the numbers are what a
// reference reading of the list gives: the lines after the first one with
// "Sinks:" (and not "Sink endpoints") up to one with "Sink endpoints:" or
// "Sources:", header lines themselves left out, from each the first white-space separated word that is all
// digits once leading "*" and trailing "." are dropped. Each number becomes
// the last argument of the inspect command as it is.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/utf8.hpp"
#include "voice_audio/devices.hpp"
#include "voice_audio/tools.hpp"

namespace {

bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

std::vector<std::string> reference_numbers(const std::string& text) {
  std::vector<std::string> numbers;
  bool in_sinks = false;
  for (const std::string& line : split_lines(text)) {
    // A "Sinks:" header line is never a sink itself.
    if (line.find("Sinks:") != std::string::npos && line.find("Sink endpoints") == std::string::npos) {
      in_sinks = true;
      continue;
    }
    if (!in_sinks) continue;
    if (line.find("Sink endpoints:") != std::string::npos || line.find("Sources:") != std::string::npos) break;
    std::string word;
    for (std::size_t i = 0; i <= line.size(); ++i) {
      if (i < line.size() && !space(line[i])) {
        word.push_back(line[i]);
        continue;
      }
      if (word.empty()) continue;
      std::size_t first = word.find_first_not_of('*');
      std::size_t last = word.find_last_not_of('.');
      std::string core = first == std::string::npos || last == std::string::npos || last < first
                             ? std::string()
                             : word.substr(first, last - first + 1);
      word.clear();
      if (!core.empty() && core.find_first_not_of("0123456789") == std::string::npos) {
        numbers.push_back(core);
        break;
      }
    }
  }
  return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string text = platform::replace_invalid_utf8(raw);
  FUZZ_CHECK(fuzz::reference_valid_utf8(text));
  FUZZ_CHECK(platform::valid_utf8(raw) == fuzz::reference_valid_utf8(raw));
  if (fuzz::reference_valid_utf8(raw)) FUZZ_CHECK(text == raw);

  const std::vector<std::string> numbers = voice_audio::sink_node_numbers(text);
  FUZZ_CHECK(numbers == reference_numbers(text));
  for (const std::string& number : numbers) {
    const auto command = voice_audio::wpctl_inspect_command(number);
    FUZZ_CHECK(!command.empty() && command.back() == number);
  }
  return 0;
}
