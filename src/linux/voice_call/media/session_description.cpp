/*
 * Converts session descriptions to and from JSON. Text goes through parse_description_text, which
 * only parses it and leaves the checks on the fields to parse_description. Bad input comes back as
 * an error result naming what was wrong.
 */
#include "voice_call/media/session_description.hpp"

namespace voice_call {

platform::json to_json(const SessionDescription& description) {
  return platform::json{{"sdp", description.sdp}, {"type", description.type}};
}

platform::Result<SessionDescription> parse_description(const platform::json& value) {
  if (!value.is_object()) return platform::error("Session description is not a JSON object");
  auto type = value.find("type");
  // Checked before the comparison and get below, since get throws on a value that is not a string.
  if (type == value.end() || !type->is_string())
    return platform::error("Session description has no \"type\" text");
  if (*type != "offer" && *type != "answer")
    return platform::error("Session description type \"" + type->get<std::string>() +
                           "\" is neither \"offer\" nor \"answer\"");
  auto sdp = value.find("sdp");
  if (sdp == value.end() || !sdp->is_string())
    return platform::error("Session description has no \"sdp\" text");
  return SessionDescription{type->get<std::string>(), sdp->get<std::string>()};
}

platform::Result<SessionDescription> parse_description_text(std::string_view text) {
  platform::json value;
  try {
    value = platform::json::parse(text);
  } catch (const platform::json::exception& e) {
    // Malformed text becomes an error result here, so callers need no handler for the parser's
    // exceptions.
    return platform::error(platform::parser_message(e));
  }
  return parse_description(value);
}

}  // namespace voice_call
