// The stored ring settings: Voice/ring.json under the data directory, read by
// voice_audio::load_ring_settings (and so parse_ring_settings) from a file
// in a tmpfs scratch directory ($XDG_DATA_HOME points there).
//
// Checks (ring_settings.hpp, endpoint.hpp): the file is accepted exactly when
// it is a JSON object whose "volume" is a plain non-negative integer of at
// most 100 and whose "output" is missing, null, or an object with string "id"
// and "name"; the settings are then those values; what is accepted is saved
// by save_ring_settings and loads back the same, and its text
// (ring_settings_text) parses back to the same settings.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "voice_audio/ring_settings.hpp"

namespace {

using platform::json;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("XDG_DATA_HOME", fuzz::scratch_dir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto path = voice_audio::ring_path();
  FUZZ_CHECK(path.ok());
  fuzz::write_file(*path, bytes);

  auto loaded = voice_audio::load_ring_settings();
  auto parsed = voice_audio::parse_ring_settings(bytes);
  FUZZ_CHECK(loaded.ok() == parsed.ok());
  if (!loaded) {
    FUZZ_CHECK(loaded.message() == parsed.message() && !loaded.message().empty());
  } else {
    FUZZ_CHECK(*loaded == *parsed);
  }

  // The reference: the rules as the header states them.
  const json value = json::parse(bytes, nullptr, false);
  bool valid = !value.is_discarded() && value.is_object() && value.contains("volume") &&
               value["volume"].is_number_unsigned() && value["volume"].get<std::uint64_t>() <= 100;
  voice_audio::RingSettings expected;
  if (valid) {
    expected.volume = value["volume"].get<unsigned>();
    if (value.contains("output") && !value["output"].is_null()) {
      const json& output = value["output"];
      if (output.is_object() && output.contains("id") && output["id"].is_string() &&
          output.contains("name") && output["name"].is_string()) {
        expected.output = voice_audio::Endpoint{output["id"], output["name"]};
      } else {
        valid = false;
      }
    }
  }
  FUZZ_CHECK(loaded.ok() == valid);
  if (!valid) return 0;
  FUZZ_CHECK(*loaded == expected);

  const std::string text = voice_audio::ring_settings_text(*loaded);
  auto reread = voice_audio::parse_ring_settings(text);
  FUZZ_CHECK(reread && *reread == *loaded);
  FUZZ_CHECK(voice_audio::save_ring_settings(*loaded).ok());
  auto saved = voice_audio::load_ring_settings();
  FUZZ_CHECK(saved && *saved == *loaded);
  return 0;
}
