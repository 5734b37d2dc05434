/*
 * Splits a description in one pass over its lines, copying each either to the remaining text or to
 * the candidate list.
 */
#include "voice_call/session/held_candidates.hpp"

namespace voice_call {

HeldCandidates hold_candidates(std::string_view sdp) {
  constexpr std::string_view media = "m=";
  constexpr std::string_view candidate = "a=candidate:";
  HeldCandidates held;
  held.sdp.reserve(sdp.size());
  int section = -1;  // the session part, before the first m-line
  for (std::size_t start = 0; start < sdp.size();) {
    std::size_t end = sdp.find('\n', start);
    // The newline stays with its line, so kept lines are copied unchanged; a last line without one
    // ends at the text's end.
    end = end == std::string_view::npos ? sdp.size() : end + 1;
    const std::string_view line = sdp.substr(start, end - start);
    start = end;
    if (line.starts_with(media)) ++section;
    if (section < 0 || !line.starts_with(candidate)) {
      held.sdp += line;
      continue;
    }
    // "a=candidate:1 1 udp\r\n" becomes "candidate:1 1 udp".
    std::string_view value = line.substr(2);  // without "a="
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    // The cast cannot wrap, since section is at least 0 here.
    held.candidates.push_back({static_cast<unsigned>(section), std::string(value)});
  }
  return held;
}

}  // namespace voice_call
