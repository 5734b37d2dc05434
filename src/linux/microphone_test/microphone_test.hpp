// The microphone and speaker checks the user runs before calling. They run as
// steps of the call worker and report only through the shared View.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <string>

#include "microphone_test/levels.hpp"
#include "platform/result.hpp"
#include "voice_call/command.hpp"
#include "voice_call/view.hpp"

namespace microphone_test {

using namespace std::chrono_literals;

inline constexpr auto speaker_test_length = 3s;

// Records five seconds from the default input and shows the level it measured.
asio::awaitable<void> test_microphone(voice_call::View& view);

// Rings on the default output for three seconds, then asks the user to confirm.
asio::awaitable<void> test_speaker(voice_call::View& view);

// The final status of a microphone test whose measurement gave `measured`.
std::string microphone_status(const platform::Result<Levels>& measured);

}  // namespace microphone_test
