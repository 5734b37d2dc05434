// How promptly the scheduler runs a thread that wakes for audio. Without
// real-time priority an audio thread competes with every other thread at
// the same nice level, and one that has just started its time slice may keep
// the CPU for a few milliseconds while the audio thread waits: at a 5 ms
// graph cycle that is a missed cycle, and a click.
#pragma once

#include <chrono>

namespace platform {

// Asks for a short time slice for the calling thread (Linux 6.12 and later
// let a thread that asks for a shorter slice preempt one on a longer slice
// when it wakes). Real-time threads are left as they are; on older kernels
// the request is accepted and ignored. Needs no privilege. Returns whether
// the kernel took the request.
bool request_short_slice(std::chrono::microseconds slice);

// What the call's audio threads ask for: each wakes for tens of microseconds
// of work per cycle, and should not wait behind a busy neighbour's longer
// slice.
inline constexpr std::chrono::microseconds audio_thread_slice{500};

}  // namespace platform
