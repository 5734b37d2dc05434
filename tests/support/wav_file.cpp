/*
 * Converts between 16-bit mono samples and WAV files, holding the whole file in memory both ways.
 * The put and get helpers shift bytes explicitly, so the little-endian layout does not depend on
 * the machine. The writer emits a fixed 44-byte header; the reader walks the chunks and takes the
 * data only after a suitable format chunk.
 */
#include "support/wav_file.hpp"

#include <cstring>
#include <fstream>
#include <string>

namespace test_support {

namespace {

void put32(std::string& out, std::uint32_t v) {
  // Lowest byte first: 48000 is 0xBB80 and is written as 80 BB 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xff));
}
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}
std::uint32_t get32(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
  // overwrite the higher bits.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(in[at + i]);
  return v;
}
std::uint16_t get16(const std::string& in, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                    static_cast<unsigned char>(in[at + 1]) << 8);
}

}  // namespace

bool write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples,
               int rate) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  // The RIFF size omits its own first 8 bytes, and 44 - 8 is 36. One second at 48000 Hz has 96000
  // data bytes, giving 96036.
  put32(out, 36 + data_bytes);
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);  // PCM
  put16(out, 1);  // mono
  put32(out, static_cast<std::uint32_t>(rate));
  // Bytes per second, followed by bytes per frame and bits per sample.
  put32(out, static_cast<std::uint32_t>(rate) * 2);
  put16(out, 2);
  put16(out, 16);
  out += "data";
  put32(out, data_bytes);
  for (std::int16_t s : samples) put16(out, static_cast<std::uint16_t>(s));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  // Flushed before testing the stream, so that an error in writing buffered bytes shows in the
  // result.
  return static_cast<bool>(file.flush());
}

std::optional<WavAudio> read_wav(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (in.size() < 12 || in.compare(0, 4, "RIFF") != 0 || in.compare(8, 4, "WAVE") != 0)
    return std::nullopt;
  WavAudio audio;
  bool format_ok = false;
  // Walk the chunks: other writers put more than "fmt " and "data" in.
  for (std::size_t at = 12; at + 8 <= in.size();) {
    const std::string id = in.substr(at, 4);
    const std::uint32_t size = get32(in, at + 4);
    const std::size_t body = at + 8;
    // The loop condition keeps body within the file, so this subtraction cannot wrap, whatever
    // size the chunk claims.
    if (size > in.size() - body) return std::nullopt;
    if (id == "fmt " && size >= 16) {
      format_ok = get16(in, body) == 1 && get16(in, body + 2) == 1 && get16(in, body + 14) == 16;
      audio.rate = static_cast<int>(get32(in, body + 4));
    } else if (id == "data") {
      if (!format_ok) return std::nullopt;
      audio.samples.resize(size / 2);
      for (std::size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = static_cast<std::int16_t>(get16(in, body + 2 * i));
      return audio;
    }
    // Chunks are padded to an even length and the size omits the pad byte: size 5 moves on by 8 +
    // 5 + 1 = 14 bytes.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace test_support
