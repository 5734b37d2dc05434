// UTF-8 checks for text that arrives from outside: the front end's command
// lines, tool output, files.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view bytes);

// The text with every maximal invalid sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace platform
