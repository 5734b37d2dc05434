// Small text helpers of the SDP reader and writer.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace voice_call::sdp {

// Fields separated by runs of spaces, tabs or other control bytes; no empty fields.
std::vector<std::string_view> fields(std::string_view text);

// A decimal number of at most `max`, digits only.
std::optional<unsigned long> number(std::string_view text, unsigned long max);

bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace voice_call::sdp
