// What other threads ask of the call worker, over the command channel.
#pragma once

#include <string>
#include <variant>

#include "platform/channel.hpp"

namespace voice_call {

// A device choice: id then name. Senders always leave both empty.
struct Selection {
  std::string id;
  std::string name;
  bool operator==(const Selection&) const = default;
};

struct TestMic { Selection device; };
struct TestSpeaker { Selection device; };
struct Call { std::string peer; Selection device; };
struct Answer { Selection device; };
struct Decline {};
struct Hangup {};
struct Mute { bool muted = true; };
struct Quit {};

using Command = std::variant<TestMic, TestSpeaker, Call, Answer, Decline, Hangup, Mute, Quit>;

using CommandSender = platform::Sender<Command>;
using CommandReceiver = platform::Receiver<Command>;

}  // namespace voice_call
