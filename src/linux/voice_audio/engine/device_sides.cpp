/*
 * Handles each device cycle in pieces of at most 256 samples. Captured pieces pass through the
 * echo canceller when there is one, then go to both the capture ring and the sidetone feed. Played
 * pieces come from the playback ring and, unless the call is stopped, are shown to the echo path,
 * get the sidetone mixed in and are written to the device's buffer.
 */
#include "voice_audio/engine/device_sides.hpp"

#include <algorithm>
#include <array>

#include "platform/flags.hpp"
#include "sidetone/mix.hpp"
#include "voice_audio/engine/samples.hpp"

namespace voice_audio {

namespace {

using call_privacy::is_muted;
using call_privacy::is_stopped;

// Samples converted at a time, on the data thread's stack.
constexpr std::size_t chunk_samples = 256;

unsigned sidetone_level() { return platform::SIDETONE.load(std::memory_order_relaxed); }

struct SampleState {
  unsigned level;
  bool muted;
};

}  // namespace

void CaptureSide::process(std::span<std::int16_t> samples) noexcept {
  // The device's buffer may be mapped read-only: processed audio goes to the
  // ring from a copy.
  std::array<std::int16_t, chunk_samples> processed;
  bool overrun = false;
  // 600 samples go as 256, 256 and 88.
  for (std::size_t done = 0; done < samples.size(); done += processed.size()) {
    const std::size_t n = std::min(processed.size(), samples.size() - done);
    std::span<const std::int16_t> out = samples.subspan(done, n);
    if (echo_.active()) {
      std::array<float, chunk_samples> chunk;
      for (std::size_t i = 0; i < n; ++i) chunk[i] = sample_to_float(samples[done + i]);
      echo_.captured(std::span(chunk).first(n), control_->read());
      for (std::size_t i = 0; i < n; ++i) processed[i] = float_to_sample(chunk[i]);
      out = std::span(processed).first(n);
    }
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(out.data()),
                                              out.size_bytes());
    // The write stands before `||` so that it still runs after an earlier piece has overrun.
    overrun = ring.write(bytes) < bytes.size() || overrun;
    feed_sidetone(out);
  }
  if (overrun) overruns.fetch_add(1, std::memory_order_relaxed);
  // Pairs with the reader's fence: either it sees these bytes or this sees
  // what it wants, never neither.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Putting `wanted` back to the maximum makes the bell ring once per request, not again on each
  // later cycle.
  if (ring.size() >= wanted.load()) {
    wanted.store(std::numeric_limits<std::size_t>::max());
    bell.ring();
  }
}

// Takes at most chunk_samples samples, the size of its buffer; process passes no more than that.
void CaptureSide::feed_sidetone(std::span<const std::int16_t> samples) noexcept {
  std::array<float, chunk_samples> chunk;
  for (std::size_t i = 0; i < samples.size(); ++i) chunk[i] = sample_to_float(samples[i]);
  const call_privacy::Word word = control_->read();
  const bool silent = is_stopped(word) || is_muted(control_->read());
  sidetone::feed(sidetone_.buffer, sidetone_.feed_word, word, std::span(chunk).first(samples.size()),
                 sidetone_level(), silent);
}

void PlaybackSide::process(std::span<std::int16_t> samples) noexcept {
  bool short_of_audio = false;
  std::array<float, chunk_samples> chunk;
  for (std::size_t done = 0; done < samples.size(); done += chunk.size()) {
    const std::size_t n = std::min(chunk.size(), samples.size() - done);
    const std::size_t got = ring.read(std::span(chunk).first(n));
    // The tail the ring could not fill is zeroed, since the stack buffer holds old or unset values
    // there.
    if (got < n) {
      std::fill(chunk.begin() + got, chunk.begin() + n, 0.0f);
      short_of_audio = true;
    }
    const call_privacy::Word word = control_->read();
    // The ring has been read by now, so a stopped call still drains it while the device gets
    // silence.
    if (is_stopped(word)) {
      std::fill_n(samples.begin() + done, n, 0);
      continue;
    }
    // Must come before the mix, which works on the same chunk: the canceller's reference would
    // otherwise hold the sidetone.
    echo_.played(std::span(chunk).first(n));
    sidetone::mix(sidetone_.buffer, sidetone_.mix_word, word, std::span(chunk).first(n), [&] {
      return SampleState{sidetone_level(), is_muted(control_->read())};
    });
    for (std::size_t i = 0; i < n; ++i) samples[done + i] = float_to_sample(chunk[i]);
  }
  if (short_of_audio && started.load(std::memory_order_relaxed))
    underruns.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace voice_audio
