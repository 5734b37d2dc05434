/*
 * Splits and compares text byte by byte for ASCII only, independent of locale; the fields returned
 * are views into the caller's text.
 */
#include "voice_call/media/sdp/text.hpp"

namespace voice_call::sdp {

namespace {

// Spaces and tabs separate fields; other control bytes cannot belong to one.
bool blank(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7F; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    // Trailing blanks leave i equal to start, and no empty field is added.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

std::optional<unsigned long> number(std::string_view text, unsigned long max) {
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so a long run stops early: with max 255, "99999" ends at 999.
    // Leading zeros are accepted: "007" gives 7.
    if (value > max) return std::nullopt;
  }
  return value;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace voice_call::sdp
