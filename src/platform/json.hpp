// JSON as the whole program writes it: objects keep their members in ascending
// byte order of the keys (nlohmann's default std::map), compact, UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform {

using json = nlohmann::json;

// Compact text, non-ASCII kept as UTF-8; invalid UTF-8 in strings is replaced
// rather than thrown on, so writing an event never fails.
inline std::string to_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The parser's own message without the library's "[json.exception...] " tag;
// it names the line and column of the fault.
inline std::string parser_message(const json::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace platform
