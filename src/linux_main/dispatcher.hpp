// The main thread's dispatcher: interprets every command line that the reader
// does not route to the worker itself.
//
//   {"action":"sidetone","level":12}  -> SIDETONE = 12, no reply
//   {"action":"nonsense"}             -> {"event":"error","message":"Unknown command"}
#pragma once

#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "voice_call/command.hpp"
#include "voice_call/view.hpp"

namespace voice_identity {
class Identity;
}

namespace linux_main {

inline constexpr const char* unknown_command_text = "Unknown command";
inline constexpr unsigned max_sidetone_percent = 30;

struct DispatchContext {
  voice_call::CommandSender& commands;
  voice_call::View& view;
  platform::Runtime& runtime;
  voice_identity::Identity& identity;
};

platform::Status dispatch(const std::string& line, DispatchContext& context);

// The sidetone level a "level" member asks for: min(level, 30) for a
// non-negative JSON integer, else 0 (off).
unsigned sidetone_level(const platform::json& command);

}  // namespace linux_main
