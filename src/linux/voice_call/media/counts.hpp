// The media counters of one call, shared by the send and receive tasks and
// written to the call's diagnostic record. Never any audio.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/json.hpp"

namespace voice_call {

struct Counts {
  std::uint64_t sent = 0;                // RTP packets written to the local track
  std::uint64_t received = 0;            // RTP packets decoded
  std::uint64_t decoded_samples = 0;     // samples those packets decoded to
  std::uint64_t nonzero_samples = 0;     // of those, |x| > 0.00001
  std::uint64_t concealed = 0;           // 20 ms concealment frames for gaps
  std::uint64_t duplicates_or_late = 0;  // packets not ahead of the expected one
  bool operator==(const Counts&) const = default;
};

// {"concealed":…,"decoded_samples":…,"duplicates_or_late":…,"nonzero_samples":…,"received":…,"sent":…}
platform::json to_json(const Counts& counts);

// The call's Counts behind one mutex, held only for an update or a copy.
class CountsCell {
 public:
  CountsCell() = default;
  CountsCell(const CountsCell&) = delete;
  CountsCell& operator=(const CountsCell&) = delete;

  // Runs f(counts) under the lock; keep f to a few increments.
  template <class F>
  void update(F&& f) {
    std::lock_guard guard(lock_);
    f(counts_);
  }
  Counts snapshot() const {
    std::lock_guard guard(lock_);
    return counts_;
  }

 private:
  mutable std::mutex lock_;
  Counts counts_;
};

}  // namespace voice_call
