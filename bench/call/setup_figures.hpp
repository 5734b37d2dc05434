// Where the time of a call's set-up goes, call by call, from both back ends'
// event streams (read as the lines arrive, each stamped on arrival) and from
// the moments the test executable writes to its timeline file
// (src/platform/timeline.hpp): candidates gathered, remote description set,
// ICE connected, connected (DTLS done), audio engine started.
//
//   Call   → "/v2/call" answered (Ann's diagnostic event), Bob shows the
//            incoming call (his state event)
//   Answer → "/v2/answer" answered (Bob's diagnostic), Ann applies the
//            answer, then on each side ICE connected, connected, the audio
//            engine started, "Connected" shown
//
// Bob answers 1-1.6 s after his device rings, and calls are 2-5 s apart, the
// extra at random (seeded): the back ends' poll and state clocks are then met
// at any phase, as a user's actions meet them.
//
// The first call after both back ends started is printed apart; the median
// and max are over the calls after it. Then one call whose ICE cannot
// succeed (the service rewrites every candidate's port to one nobody
// listens on): Answer → each side's end of the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/call_device.hpp"

namespace bench_call {

// Each device's timeline file, as its back end is told through extra_env.
std::filesystem::path timeline_file(const std::filesystem::path& scratch, const std::string& name);
std::vector<std::string> timeline_env(const std::filesystem::path& file);

// Restarts both back ends, waits until they are ready, then places `calls`
// calls after the first one and the call that cannot connect, printing the
// figures. Throws when a call does not go as it should.
void print_setup_figures(test_support::CallSandbox& sandbox, test_support::CallDevice& ann,
                         test_support::CallDevice& bob, const std::filesystem::path& ann_timeline,
                         const std::filesystem::path& bob_timeline, int calls);

// The first `moment` in `file` at or after `after_ns` (CLOCK_MONOTONIC), if any.
std::optional<std::int64_t> moment_after(const std::filesystem::path& file,
                                         const std::string& moment, std::int64_t after_ns);

}  // namespace bench_call
