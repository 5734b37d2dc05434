// SDP text cut into its session part and media sections (RFC 8866 5), with
// each attribute split at its first ':'. Views into the text read.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace voice_call::sdp {

struct Attribute {
  std::string_view name, value;  // "a=rtpmap:111 opus/48000/2": "rtpmap", "111 opus/48000/2"
  std::string_view whole;        // "rtpmap:111 opus/48000/2"
};

struct Attributes {
  std::vector<Attribute> list;
  // The first value of `name`, none when absent.
  std::optional<std::string_view> first(std::string_view name) const;
  bool has(std::string_view name) const { return first(name).has_value(); }
};

struct MediaSection {
  std::string_view kind, proto;  // "audio", "UDP/TLS/RTP/SAVPF"
  unsigned long port = 0;
  std::vector<std::string_view> formats;  // "111", "63", ...
  Attributes attributes;
  std::optional<std::string_view> mid() const { return attributes.first("mid"); }
};

struct Sections {
  Attributes session;
  std::vector<MediaSection> media;
};

// None when the text does not start with "v=0" or an m-line lacks its port,
// protocol or formats. Lines end in LF or CRLF; other malformed lines are
// skipped, as an attribute we do not know would be.
std::optional<Sections> split_sections(std::string_view sdp);

}  // namespace voice_call::sdp
