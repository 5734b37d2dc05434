// Arrival patterns for the jitter buffer's tests: which packet comes when,
// and a device that takes a turn every 20 ms of the injected clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "voice_call/media/jitter/jitter_buffer.hpp"

namespace jitter_test {

using namespace std::chrono_literals;
using voice_call::jitter::Clock;

// A fixed epoch: the clock is the tests' own.
inline const Clock::time_point t0 = Clock::time_point(1000s);

struct Arrival {
  std::uint16_t sequence;
  std::chrono::milliseconds at;
};

// Packets first..first+count-1 sent every 20 ms, each coming `delay(i)` later.
template <class Delay>
std::vector<Arrival> sent(std::uint16_t first, std::size_t count, Delay delay) {
  std::vector<Arrival> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back({static_cast<std::uint16_t>(first + i),
                   std::chrono::milliseconds(20 * static_cast<long>(i)) + delay(i)});
  std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
  return out;
}

inline std::vector<Arrival> in_order(std::uint16_t first, std::size_t count) {
  return sent(first, count, [](std::size_t) { return 0ms; });
}

// Uniform jitter of 0 .. spread: packets overtake each other.
inline std::vector<Arrival> jittered(std::uint16_t first, std::size_t count, int spread_ms,
                                     std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> late(0, spread_ms);
  return sent(first, count, [&](std::size_t) { return std::chrono::milliseconds(late(random)); });
}

inline std::vector<Arrival> without(std::vector<Arrival> arrivals, std::uint16_t from, std::uint16_t to) {
  std::erase_if(arrivals, [&](const Arrival& a) {
    return static_cast<std::uint16_t>(a.sequence - from) <= static_cast<std::uint16_t>(to - from);
  });
  return arrivals;
}

}  // namespace jitter_test
