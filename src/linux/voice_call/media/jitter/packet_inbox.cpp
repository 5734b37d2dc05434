/*
 * Passes packets through a ring with two running counters, taken modulo the capacity to find a
 * slot. push fills the slot before its release store of tail_, which pop reads with acquire, so
 * the consumer sees a finished packet.
 */
#include "voice_call/media/jitter/packet_inbox.hpp"

#include <algorithm>

namespace voice_call::jitter {

bool PacketInbox::push(std::uint16_t sequence, std::uint32_t timestamp,
                       std::span<const std::uint8_t> payload,
                       std::chrono::steady_clock::time_point arrival) {
  if (payload.size() > max_payload_bytes) return false;
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  // The slot last popped counts as full until the next pop: it may be in use.
  if (tail - head_.load(std::memory_order_acquire) >= slots_.size()) return false;
  InboxPacket& slot = slots_[tail % slots_.size()];
  slot.sequence = sequence;
  slot.timestamp = timestamp;
  slot.arrival = arrival;
  slot.size = payload.size();
  std::copy(payload.begin(), payload.end(), slot.bytes.begin());
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

const InboxPacket* PacketInbox::pop() {
  std::size_t head = head_.load(std::memory_order_relaxed);
  // The slot handed out last time is given back only here; advancing head_ any earlier would let
  // push overwrite a packet still being read.
  if (popped_) {
    head_.store(++head, std::memory_order_release);
    popped_ = false;
  }
  if (head == tail_.load(std::memory_order_acquire)) return nullptr;
  popped_ = true;
  return &slots_[head % slots_.size()];
}

}  // namespace voice_call::jitter
