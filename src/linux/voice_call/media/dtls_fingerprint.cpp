/*
 * Reads the fingerprint from a session description and compares it with the digest of a PEM
 * certificate. Both sides are brought to lower case, so the comparison does not depend on how the
 * peer wrote its hex digits.
 */
#include "voice_call/media/dtls_fingerprint.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace voice_call {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

// Scans line by line, and trimming also removes the carriage return of SDP line ends.
// "a=fingerprint:SHA-256 AB:CD" gives "sha-256 ab:cd". Repeats of the same value are accepted, but
// a line without a space after the hash name voids the whole result.
std::optional<std::string> sdp_fingerprint(std::string_view sdp) {
  constexpr std::string_view mark = "a=fingerprint:";
  std::optional<std::string> found;
  for (std::size_t start = 0; start < sdp.size();) {
    std::size_t end = sdp.find('\n', start);
    if (end == std::string_view::npos) end = sdp.size();
    std::string_view line = trimmed(sdp.substr(start, end - start));
    start = end + 1;
    if (line.substr(0, mark.size()) != mark) continue;
    line.remove_prefix(mark.size());
    const auto space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string value = lower(line.substr(0, space)) + " " + lower(trimmed(line.substr(space + 1)));
    if (found && *found != value) return std::nullopt;
    found = std::move(value);
  }
  return found;
}

bool certificate_matches(std::string_view pem, std::string_view fingerprint) {
  constexpr std::string_view hash = "sha-256 ";
  if (fingerprint.substr(0, hash.size()) != hash) return false;
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  const auto from = pem.find(begin);
  const auto to = pem.find(end);
  // Both markers must be present and in order, otherwise the length computed below would wrap
  // around.
  if (from == std::string_view::npos || to == std::string_view::npos || to < from) return false;
  const std::string body(pem.substr(from + begin.size(), to - from - begin.size()));
  gsize length = 0;
  // g_base64_decode skips the line breaks of the PEM body.
  std::unique_ptr<guchar, decltype(&g_free)> der(g_base64_decode(body.c_str(), &length), g_free);
  if (!der || length == 0) return false;
  std::unique_ptr<gchar, decltype(&g_free)> digest(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, der.get(), length), g_free);
  if (!digest) return false;
  // GLib returns the digest as lower-case hex without separators, so the colons are removed first:
  // "ab:cd" becomes "abcd".
  std::string expected(fingerprint.substr(hash.size()));
  expected.erase(std::remove(expected.begin(), expected.end(), ':'), expected.end());
  return lower(expected) == digest.get();
}

}  // namespace voice_call
