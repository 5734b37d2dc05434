/*
 * Turns a JSON list into a ContactMap or a fixed error text, never a partial map. The list's type
 * and size are tested first; each element then passes the peer and name rules before it is
 * inserted. Names are decoded to scalar values so that length, control characters and blankness
 * are judged per character, not per byte.
 */
#include "pairing/contact_list.hpp"

#include <optional>
#include <string_view>

namespace pairing {

using platform::json;
using platform::Result;

namespace {

// The member's text, or empty text when it is missing or not a string (which
// then fails its rule).
std::string text_member(const json& element, const char* key) {
  if (!element.is_object()) return {};
  auto member = element.find(key);
  if (member == element.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

bool valid_peer(const std::string& peer, const std::string& own_installation) {
  // A device may not list itself. The limit is in bytes, which equal characters here because the
  // loop below admits only ASCII.
  if (peer.empty() || peer.size() > max_peer_bytes || peer == own_installation) return false;
  for (unsigned char c : peer) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// The scalar values of `text`; nullopt when it is not well-formed UTF-8
// (truncated, overlong, a surrogate, beyond U+10FFFF).
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t cp;
    char32_t min;
    // The lead byte gives the sequence length, its own payload bits and the smallest value that
    // length may encode. For C3 A9 the lead yields 3, and 3 << 6 | 0x29 makes 0xE9.
    if (lead < 0x80) {
      length = 1, cp = lead, min = 0;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    // Must come before the loop, which would otherwise read past the end of a truncated sequence.
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below the two-byte minimum of 0x80, so overlong forms end here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += length;
  }
  return out;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Tab, line feed and U+0085 are in this range as well as in the white space set; valid_name tests
// for controls first, so they are refused even inside a name.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool valid_name(const std::string& name) {
  auto chars = decode_utf8(name);
  if (!chars || chars->size() > max_name_chars) return false;
  bool blank = true;
  for (char32_t c : *chars) {
    if (is_control(c)) return false;
    if (!is_white_space(c)) blank = false;
  }
  // Empty, or nothing left once white space is trimmed from both ends.
  return !blank;
}

}  // namespace

Result<ContactMap> checked(const json& list, const std::string& own_installation) {
  if (!list.is_array()) return platform::error(invalid_response_text);
  if (list.size() > max_contacts) return platform::error(too_many_text);
  ContactMap contacts;
  for (const json& element : list) {
    std::string peer = text_member(element, "peer");
    std::string name = text_member(element, "name");
    if (!valid_peer(peer, own_installation) || !valid_name(name)) {
      return platform::error(invalid_contact_text);
    }
    // emplace leaves an existing key alone and reports false, so a repeated peer fails the whole
    // list even when both names agree.
    if (!contacts.emplace(std::move(peer), std::move(name)).second) {
      return platform::error(duplicate_text);
    }
  }
  return contacts;
}

}  // namespace pairing
