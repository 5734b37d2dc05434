/*
 * Groups consecutive DTLS records into datagrams, in order and without cutting a record; one
 * larger than the limit travels alone.
 */
#include "voice_call/media/dtls/record_packer.hpp"

namespace voice_call::dtls {

namespace {
constexpr std::size_t record_header = 13;
}

std::vector<std::vector<std::uint8_t>> pack_records(std::span<const std::uint8_t> bytes,
                                                    std::size_t limit) {
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::vector<std::uint8_t> current;
  while (!bytes.empty()) {
    std::size_t size = bytes.size();
    if (bytes.size() >= record_header) {
      const std::size_t length = std::size_t{bytes[11]} << 8 | bytes[12];
      // A truncated header or body leaves size at everything that remains, so the loop still ends.
      if (record_header + length <= bytes.size()) size = record_header + length;
    }
    // With a limit of 1200, records of 700, 400 and 300 bytes become datagrams of 1100 and 300.
    if (!current.empty() && current.size() + size > limit) {
      datagrams.push_back(std::move(current));
      current.clear();
    }
    current.insert(current.end(), bytes.begin(), bytes.begin() + size);
    bytes = bytes.subspan(size);
  }
  if (!current.empty()) datagrams.push_back(std::move(current));
  return datagrams;
}

}  // namespace voice_call::dtls
