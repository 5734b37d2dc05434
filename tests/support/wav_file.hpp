// 16-bit mono PCM WAV files: what a recorded speaker heard, kept for people
// (and sox) to look at, and read back by the checks of such a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace test_support {

struct WavAudio {
  int rate = 0;
  std::vector<std::int16_t> samples;
};

// Writes `samples` (mono, `rate` Hz); false when the file cannot be written.
bool write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
               int rate = 48000);

// Reads a file written by write_wav (any 16-bit mono PCM WAV); none when it
// is not one.
std::optional<WavAudio> read_wav(const std::filesystem::path& path);

}  // namespace test_support
