// Big-endian fields of RTCP packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace voice_call::rtcp {

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}

// The caller makes sure that four bytes follow `at`, since span indexing does not check. Each byte
// is widened before its shift: as a promoted int, 0x80 shifted by 24 would reach the sign bit.
inline std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at) {
  return std::uint32_t{in[at]} << 24 | std::uint32_t{in[at + 1]} << 16 |
         std::uint32_t{in[at + 2]} << 8 | std::uint32_t{in[at + 3]};
}

}  // namespace voice_call::rtcp
