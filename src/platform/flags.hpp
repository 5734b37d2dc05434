// Process-wide flags shared by every thread, read and written without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Set once shutdown begins; never cleared.
extern std::atomic<bool> QUITTING;

// Sidetone level in percent, 0 (off) to 30.
extern std::atomic<std::uint8_t> SIDETONE;

inline bool quitting() { return QUITTING.load(std::memory_order_relaxed); }
inline void set_quitting() { QUITTING.store(true, std::memory_order_relaxed); }

}  // namespace platform
