// What other threads ask of the call worker, over the command channel.
#pragma once

#include <string>
#include <variant>

#include "platform/channel.hpp"

namespace voice_call {

// The tests and calls always use the desktop's default devices.
struct TestMic {};
struct TestSpeaker {};
struct Call { std::string peer; };
struct Answer {};
struct Decline {};
struct Hangup {};
struct Mute { bool muted = true; };
struct Quit {};

using Command = std::variant<TestMic, TestSpeaker, Call, Answer, Decline, Hangup, Mute, Quit>;

using CommandSender = platform::Sender<Command>;
using CommandReceiver = platform::Receiver<Command>;

}  // namespace voice_call
