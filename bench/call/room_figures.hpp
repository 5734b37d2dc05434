// Echo in a room through real calls: Bob's speaker reaches his microphone
// through a generated room (tests/support/room_path.hpp) while Ann and Bob
// speak espeak-ng speech; once with the back ends' own canceller, once with
// the desktop's echo-cancel module in Bob's session and ours off.
#pragma once

#include <functional>

#include "support/call_device.hpp"

namespace bench_call {

// `connect`: places the call from the first device to the second and waits
// for both to show Connected; throws when it cannot.
using Connect = std::function<void(test_support::CallDevice&, test_support::CallDevice&)>;

void print_room_figures(test_support::CallSandbox& sandbox, const Connect& connect);

}  // namespace bench_call
