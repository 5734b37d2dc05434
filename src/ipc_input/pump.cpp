/*
 * Parses each line once and offers it to fast_path; a match goes to the command channel, anything
 * else travels on as its original text. An overlong or malformed line is reported and skipped,
 * while a failed read or send ends the loop. Every exit from the loop runs the same shutdown
 * sequence.
 */
#include "ipc_input/ipc_input.hpp"
#include "platform/flags.hpp"

namespace ipc_input {

using platform::json;
namespace vc = voice_call;

std::optional<vc::Command> fast_path(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto action = value.find("action");
  if (action == value.end() || !action->is_string()) return std::nullopt;
  const auto& name = action->get_ref<const std::string&>();
  if (name == "answer") return vc::Answer{};
  if (name == "hangup") return vc::Hangup{};
  if (name == "quit") return vc::Quit{};
  if (name == "call") {
    auto peer = value.find("peer");
    // A missing or non-string peer becomes empty text; the line still counts as a call and does
    // not fall through to the dispatcher.
    return vc::Call{peer != value.end() && peer->is_string() ? peer->get<std::string>() : ""};
  }
  if (name == "mute") {
    auto muted = value.find("muted");
    // Anything but a boolean counts as true, so "muted":0 mutes.
    return vc::Mute{muted != value.end() && muted->is_boolean() ? muted->get<bool>() : true};
  }
  return std::nullopt;
}

void pump(LineSource& input, LineSender lines, vc::CommandSender commands,
          const std::function<void(const std::string&)>& report) {
  for (;;) {
    auto next = input.next_line();
    if (!next) {
      report(next.message());
      break;
    }
    if (!next->has_value()) break;  // end of input
    std::string& line = **next;
    if (line.size() > max_line_bytes) {
      report(too_long_text);
      continue;
    }
    json value;
    try {
      value = json::parse(line);
    } catch (const json::exception& e) {  // parse_error, or out_of_range for a number overflow
      report(platform::parser_message(e));
      continue;
    }
    if (auto command = fast_path(value)) {
      const bool quit = std::holds_alternative<vc::Quit>(*command);
      if (!commands.send(std::move(*command)) || quit) break;
      continue;
    }
    if (!lines.send(std::move(line))) break;
  }
  lines.close();  // ends the main thread's command loop
  // After a quit line the worker has already been sent one Quit; the send below covers the other
  // exits, and its result is ignored because the receiver may be gone.
  platform::set_quitting();
  (void)commands.send(vc::Quit{});
  commands.close();
}

}  // namespace ipc_input
