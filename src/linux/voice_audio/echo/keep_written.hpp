// Memory zeroed just before it is freed is memory the compiler may decide
// never to zero: nothing reads it again. Passing it here afterwards says
// something might.
#pragma once

namespace voice_audio::echo {

inline void keep_written(const void* memory) { asm volatile("" : : "r"(memory) : "memory"); }

}  // namespace voice_audio::echo
