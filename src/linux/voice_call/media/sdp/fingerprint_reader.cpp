/*
 * Finds the single sha-256 fingerprint the peer's certificate must match, searching the scopes
 * that hold the audio's transport. Each candidate value is checked and normalised first, so that
 * two spellings of one hash compare equal.
 */
#include "voice_call/media/sdp/fingerprint_reader.hpp"

#include <optional>
#include <string>

#include "voice_call/media/sdp/text.hpp"

namespace voice_call::sdp {

namespace {

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "sha-256 ab:CD:..." with 32 hex pairs, the value in upper case.
std::optional<Fingerprint> sha256_fingerprint(std::string_view attribute) {
  const auto parts = fields(attribute);
  if (parts.size() != 2 || !equal_ignoring_case(parts[0], "sha-256")) return std::nullopt;
  const auto hex = parts[1];
  constexpr std::size_t pairs = 32;
  // 32 pairs of two digits and 31 colons make 95 characters, so each index with i % 3 == 2 must be
  // a colon.
  if (hex.size() != pairs * 3 - 1) return std::nullopt;
  std::string value(hex);
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i % 3 == 2) {
      if (value[i] != ':') return std::nullopt;
      continue;
    }
    if (!hex_digit(value[i])) return std::nullopt;
    // After hex_digit, only a to f can be 'a' or above.
    if (value[i] >= 'a') value[i] = static_cast<char>(value[i] - 'a' + 'A');
  }
  return Fingerprint{"sha-256", std::move(value)};
}

}  // namespace

std::variant<Fingerprint, FingerprintFault> read_fingerprint(const TransportScopes& scopes) {
  std::optional<Fingerprint> found;
  bool any = false;
  // Reads every scope, not just the nearest, so a differing session-level hash is noticed too.
  for (const Attributes* s : {scopes.audio, scopes.bundle_tag, scopes.session}) {
    if (s == nullptr) continue;
    for (const auto& a : s->list) {
      const auto algorithm = fields(a.value);
      if (a.name != "fingerprint" || algorithm.empty()) continue;
      any = true;
      if (!equal_ignoring_case(algorithm[0], "sha-256")) continue;
      auto f = sha256_fingerprint(a.value);
      // One malformed sha-256 value fails the whole read, even after a good one.
      if (!f || (found && *found != *f)) return FingerprintFault::unusable;
      found = std::move(f);
    }
  }
  if (found) return *found;
  return any ? FingerprintFault::unusable : FingerprintFault::none;
}

}  // namespace voice_call::sdp
