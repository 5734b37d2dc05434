/*
 * Loads and saves the ringer's device and volume as a small JSON file under the data directory.
 * Loading goes from path to text to parsed settings, and the first step that fails returns its
 * error; only a file that does not exist gives defaults. The volume limit is applied both on
 * reading and on saving, so a value the reader would refuse is not written.
 */
#include "voice_audio/ring_settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "local_settings/local_settings.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"

namespace voice_audio {

namespace fs = std::filesystem;
using platform::json;

namespace {

constexpr unsigned max_volume = 100;
// The stored volume is one byte wide: the reader accepts 0 to 255.
constexpr std::uint64_t max_stored_volume = 255;

const char* invalid_volume_text = "Invalid ringer volume";

// The whole file; none when it does not exist.
platform::Result<std::optional<std::string>> read_whole(const fs::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // Only a missing file counts as no settings; other failures, such as denied permission, are
    // reported so that they are not mistaken for defaults.
    if (errno == ENOENT) return std::optional<std::string>();
    return platform::os_error(errno);
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::os_error(errno);
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace

void to_json(json& out, const RingSettings& settings) {
  // No chosen device is written as an explicit null, which the parser reads back as none.
  out = json{{"output", settings.output ? json(*settings.output) : json(nullptr)},
             {"volume", settings.volume}};
}

std::string ring_settings_text(const RingSettings& settings) {
  // With the replace handler, invalid UTF-8 in a device's id or name becomes the replacement
  // character; the default handler would throw.
  return json(settings).dump(2, ' ', false, json::error_handler_t::replace);
}

platform::Result<RingSettings> parse_ring_settings(std::string_view text) {
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {  // parse_error, or out_of_range for a number overflow
    return platform::error(platform::parser_message(e));
  }
  if (!value.is_object()) return platform::error("Ring settings must be a JSON object");

  RingSettings settings;
  if (auto output = value.find("output"); output != value.end() && !output->is_null()) {
    auto endpoint = endpoint_from_json(*output);
    if (!endpoint) return endpoint.error();
    settings.output = std::move(*endpoint);
  }
  auto volume = value.find("volume");
  // Unlike the output, the volume has no fallback once a file exists: leaving it out is an error,
  // not 70.
  if (volume == value.end()) return platform::error("Ring settings field \"volume\" is missing");
  // Only a plain non-negative integer: no sign, no decimal point, no exponent.
  if (!volume->is_number_unsigned() || volume->get<std::uint64_t>() > max_stored_volume) {
    return platform::error("Ring settings field \"volume\" must be an integer from 0 to 255, not " +
                           volume->dump());
  }
  settings.volume = volume->get<unsigned>();
  // The second of two limits, each with its own message: 70 passes both, 150 passes the first and
  // fails here, and 300 has already failed above.
  if (settings.volume > max_volume) return platform::error(invalid_volume_text);
  return settings;
}

platform::Result<fs::path> ring_path() {
  auto data = platform::data_home();
  if (!data) return data.error();
  return *data / "Quorbit" / "Voice" / "ring.json";
}

platform::Result<RingSettings> load_ring_settings() {
  auto path = ring_path();
  if (!path) return path.error();
  auto text = read_whole(*path);
  if (!text) return text.error();
  // Empty only when there is no file. A file of zero length still goes to the parser, which
  // rejects it as invalid JSON.
  if (!*text) return RingSettings{};
  return parse_ring_settings(**text);
}

platform::Status save_ring_settings(const RingSettings& settings) {
  // Refused before anything is written, so the saved file stays as it was.
  if (settings.volume > max_volume) return platform::error(invalid_volume_text);
  auto path = ring_path();
  if (!path) return path.error();
  return local_settings::write(*path, ring_settings_text(settings));
}

}  // namespace voice_audio
