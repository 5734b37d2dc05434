// Internal to this folder: how the send task's packets reach the call's
// network thread. write_rtp copies the packet into one of a few fixed slots
// and wakes the loop, which protects and sends it: the writer never waits
// for the network and nothing is allocated per packet. Before the connection
// is secured, and after it closes, a packet is dropped at once.
#pragma once

#include <glib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "voice_call/media/local_track.hpp"

namespace voice_call {

class OutgoingRtp final : public RtpOutput {
 public:
  // Larger than any packet the send task builds (one Opus frame of 20 ms).
  static constexpr std::size_t max_packet = 1500;
  // Eight frames (160 ms) may wait for a busy loop; more means it is stuck,
  // and the newest packet is dropped rather than the writer held.
  static constexpr std::size_t slots = 8;

  using Sink = std::function<void(std::span<const std::uint8_t>)>;

  // `context` is the loop's; `sink` runs there for each packet, in order.
  OutgoingRtp(std::uint32_t ssrc, GMainContext* context, Sink sink);
  ~OutgoingRtp() override;
  OutgoingRtp(const OutgoingRtp&) = delete;
  OutgoingRtp& operator=(const OutgoingRtp&) = delete;

  std::uint32_t ssrc() const override { return ssrc_; }
  // Succeeds for a dropped packet too: the send task carries on, as it would
  // over a network that lost it.
  platform::Status write_rtp(std::span<const std::uint8_t> packet) override;

  // From the loop: packets pass from now on, or no longer.
  void set_open(bool open) { open_.store(open, std::memory_order_release); }
  // On the loop thread, before it ends: nothing is queued or sent any more.
  void stop();
  // Packets dropped for a full queue (none pass while closed).
  std::uint64_t overflows() const { return overflows_.load(std::memory_order_relaxed); }

 private:
  struct Source;
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  void drain();

  const std::uint32_t ssrc_;
  GMainContext* context_;
  Sink sink_;
  GSource* source_;
  std::atomic<bool> open_{false};
  std::atomic<bool> pending_{false};
  std::atomic<std::uint64_t> overflows_{0};
  std::mutex lock_;  // guards the ring and source_
  struct Slot {
    std::size_t size = 0;
    std::array<std::uint8_t, max_packet> bytes;
  };
  std::array<Slot, slots> ring_{};
  std::size_t head_ = 0, count_ = 0;
  Slot taken_{};  // the loop's copy, so that the lock is not held while sending
};

}  // namespace voice_call
