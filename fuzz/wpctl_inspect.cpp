// `wpctl inspect <node>` output, as devices() reads it: made valid UTF-8 with
// replace_invalid_utf8, then node_properties takes node.name (the device id)
// and node.description (its name), which become a device entry of the
// "audio_devices" reply and possibly the stored ringer settings.
//
// Checks (devices.hpp, endpoint.hpp): the properties are those of the last
// line containing "node.name =" (and, apart, "node.description ="), each
// value the text after the first "=" trimmed of white space and then of every
// double quote at either end (quoted_value); they are valid UTF-8 and the
// device entry built from them reads back from its JSON to the same device.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "platform/utf8.hpp"
#include "voice_audio/devices.hpp"
#include "voice_audio/endpoint.hpp"

namespace {

bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimmed(std::string s) {
  while (!s.empty() && space(s.front())) s.erase(0, 1);
  while (!s.empty() && space(s.back())) s.pop_back();
  return s;
}

std::optional<std::string> reference_value(const std::string& line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  std::string value = trimmed(line.substr(eq + 1));
  while (!value.empty() && value.front() == '"') value.erase(0, 1);
  while (!value.empty() && value.back() == '"') value.pop_back();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text =
      platform::replace_invalid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const voice_audio::NodeProperties properties = voice_audio::node_properties(text);

  voice_audio::NodeProperties expected;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const std::string line = trimmed(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.find("node.name =") != std::string::npos) {
      expected.name = reference_value(line);
    } else if (line.find("node.description =") != std::string::npos) {
      expected.description = reference_value(line);
    }
  }
  FUZZ_CHECK(properties.name == expected.name);
  FUZZ_CHECK(properties.description == expected.description);

  for (const auto& value : {properties.name, properties.description}) {
    if (!value) continue;
    FUZZ_CHECK(fuzz::reference_valid_utf8(*value));
  }
  if (properties.name) {
    const voice_audio::Endpoint device{*properties.name, properties.description.value_or(*properties.name)};
    const std::string line = platform::to_text(platform::json(device));
    auto back = voice_audio::endpoint_from_json(platform::json::parse(line));
    FUZZ_CHECK(back && *back == device);
  }
  return 0;
}
