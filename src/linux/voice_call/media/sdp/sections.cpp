/*
 * Cuts SDP text into lines and files each attribute under the section it belongs to, without
 * copying the text. The results are string views, so the buffer passed to split_sections must
 * outlive them. A bad m-line fails the whole text, since dropping it would shift the positions of
 * later sections and attach its attributes to the one before.
 */
#include "voice_call/media/sdp/sections.hpp"

#include "voice_call/media/sdp/text.hpp"

namespace voice_call::sdp {

namespace {

std::string_view trim_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

Attribute attribute(std::string_view text) {
  const auto colon = text.find(':');
  // A flag such as "rtcp-mux" gets an empty value, so has() finds it.
  if (colon == std::string_view::npos) return {text, {}, text};
  return {text.substr(0, colon), text.substr(colon + 1), text};
}

std::optional<MediaSection> media_line(std::string_view text) {
  const auto parts = fields(text);
  // Kind, port, protocol and at least one format; this also keeps begin() + 3 below in range.
  if (parts.size() < 4) return std::nullopt;
  MediaSection media;
  media.kind = parts[0];
  // "<port>/<number of ports>" is allowed; the count means nothing to us.
  const auto port = number(parts[1].substr(0, parts[1].find('/')), 65535);
  if (!port) return std::nullopt;
  media.port = *port;
  media.proto = parts[2];
  media.formats.assign(parts.begin() + 3, parts.end());
  return media;
}

}  // namespace

std::optional<std::string_view> Attributes::first(std::string_view name) const {
  for (const auto& a : list)
    if (a.name == name) return a.value;
  return std::nullopt;
}

std::optional<Sections> split_sections(std::string_view sdp) {
  Sections out;
  bool versioned = false;
  while (!sdp.empty()) {
    const auto end = sdp.find('\n');
    const std::string_view line = trim_end(sdp.substr(0, end));
    // The last line may lack its line feed; then everything left is consumed and the loop ends.
    sdp.remove_prefix(end == std::string_view::npos ? sdp.size() : end + 1);
    if (line.empty()) continue;
    // Blank lines may come before "v=0", but nothing else may.
    if (!versioned) {
      if (line != "v=0") return std::nullopt;
      versioned = true;
      continue;
    }
    if (line.size() < 2 || line[1] != '=') continue;
    const std::string_view value = line.substr(2);
    // An m-line opens a new section, and attributes go to the newest one, or to the session before
    // the first m-line.
    if (line[0] == 'm') {
      auto media = media_line(value);
      if (!media) return std::nullopt;
      out.media.push_back(std::move(*media));
    } else if (line[0] == 'a') {
      (out.media.empty() ? out.session : out.media.back().attributes).list.push_back(attribute(value));
    }
  }
  if (!versioned) return std::nullopt;
  return out;
}

}  // namespace voice_call::sdp
