#include "voice_call/media/session_description.hpp"

namespace voice_call {

platform::json to_json(const SessionDescription& description) {
  return platform::json{{"sdp", description.sdp}, {"type", description.type}};
}

platform::Result<SessionDescription> parse_description(const platform::json& value) {
  if (!value.is_object()) return platform::error("Session description is not a JSON object");
  for (const char* member : {"type", "sdp"}) {
    auto it = value.find(member);
    if (it == value.end())
      return platform::error(std::string("Session description has no \"") + member + "\"");
    if (!it->is_string())
      return platform::error(std::string("Session description \"") + member + "\" is not a string");
  }
  const std::string& type = value.at("type").get_ref<const std::string&>();
  if (type != "offer" && type != "answer")
    return platform::error("Session description has an unknown type \"" + type + "\"");
  return SessionDescription{type, value.at("sdp").get<std::string>()};
}

platform::Result<SessionDescription> parse_description_text(std::string_view text) {
  platform::json value;
  try {
    value = platform::json::parse(text);
  } catch (const platform::json::exception& e) {  // parse_error, or out_of_range for a number overflow
    return platform::error(platform::parser_message(e));
  }
  return parse_description(value);
}

}  // namespace voice_call
