/*
 * Turns one line of JSON into one handler call: parse, read "action", look it up in a fixed table,
 * run the handler on the calling thread. A handler passes a command on to the worker, sets a flag,
 * or does its work in place, in which case the next line waits until it returns. Failures come
 * back as a Status whose text the command loop reports.
 */
#include "linux_main/dispatcher.hpp"

#include <algorithm>
#include <map>

#include "linux_main/ringer_commands.hpp"
#include "pairing/request.hpp"
#include "voice_identity/identity.hpp"
#include "platform/flags.hpp"

namespace linux_main {

using platform::json;
using platform::Status;
namespace vc = voice_call;

unsigned sidetone_level(const json& command) {
  auto level = command.find("level");
  if (level == command.end()) return 0;
  // The parser gives non-negative integers the unsigned type; negative ones,
  // decimals and exponents are other types.
  if (!level->is_number_unsigned()) return 0;
  // The clamp is done in 64 bits before narrowing: 4294967301 gives 30, where a cast first would
  // wrap it to 5.
  return static_cast<unsigned>(std::min<std::uint64_t>(level->get<std::uint64_t>(),
                                                       max_sidetone_percent));
}

namespace {

using Handler = Status (*)(const json& command, DispatchContext& context);

// Success says only that the channel took the command, not that the worker has carried it out.
Status send(DispatchContext& context, vc::Command command) {
  return context.commands.send(std::move(command));
}

// Pairing requests run to completion on the main thread's runtime.
template <auto handler>
Status pair(const json& command, DispatchContext& c) {
  // The callback holds the context by reference, so a handler may use it only until it returns.
  pairing::Request request = [&c](const std::string& route, const json& body) {
    return c.identity.request(c.runtime, route, body);
  };
  return handler(command, c.view, c.identity.installation_id(), request);
}

const std::map<std::string, Handler>& handlers() {
  // Built on the first call. The entries are plain function pointers, so a lambda added here
  // cannot capture anything; what it needs must come through the context.
  static const std::map<std::string, Handler> table = {
      {"decline", [](const json&, DispatchContext& c) { return send(c, vc::Decline{}); }},
      {"test_mic", [](const json&, DispatchContext& c) { return send(c, vc::TestMic{}); }},
      {"test_speaker", [](const json&, DispatchContext& c) { return send(c, vc::TestSpeaker{}); }},
      {"sidetone",
       [](const json& command, DispatchContext&) {
         // The level is at most 30, so it fits the byte. Relaxed order is enough because no other
         // data is published along with it.
         platform::SIDETONE.store(static_cast<std::uint8_t>(sidetone_level(command)),
                                  std::memory_order_relaxed);
         return Status{};
       }},
      {"audio_devices", [](const json& command, DispatchContext&) { return audio_devices(command); }},
      {"save_ringer", [](const json& command, DispatchContext&) { return save_ringer(command); }},
      {"test_ringer", [](const json& command, DispatchContext&) { return test_ringer(command); }},
      {"create", pair<pairing::create>},
      {"preview", pair<pairing::preview>},
      {"accept", pair<pairing::accept>},
  };
  return table;
}

}  // namespace

Status dispatch(const std::string& line, DispatchContext& context) {
  json command;
  try {
    command = json::parse(line);
  } catch (const json::exception& e) {  // parse_error, or out_of_range for a number overflow
    return platform::error(platform::parser_message(e));
  }
  // Stays empty for a line such as 5, {} or {"action":3}. The table has no such key, so these are
  // answered as unknown commands, and a handler can rely on `command` being an object.
  std::string action;
  if (command.is_object()) {
    auto a = command.find("action");
    if (a != command.end() && a->is_string()) action = a->get<std::string>();
  }
  auto handler = handlers().find(action);
  if (handler == handlers().end()) return platform::error(unknown_command_text);
  return handler->second(command, context);
}

}  // namespace linux_main
