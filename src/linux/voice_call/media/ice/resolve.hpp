// Server names to the numeric addresses libnice takes for STUN and TURN.
#pragma once

#include <optional>
#include <string>

namespace voice_call::ice {

// The first IPv4 address of `host` (IPv6 if it has none), as text; a numeric
// host is returned as it is. None when it does not resolve. Blocks for the
// resolver: the call's loop runs it before gathering, when it waits for nothing else.
std::optional<std::string> numeric_address(const std::string& host);

}  // namespace voice_call::ice
