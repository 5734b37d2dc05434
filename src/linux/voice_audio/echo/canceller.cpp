#include "voice_audio/echo/canceller.hpp"

#include <speex/speex_echo.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

#include "voice_audio/echo/sample_fifo.hpp"
#include "voice_audio/echo/suppressor.hpp"

namespace voice_audio::echo {

namespace {

constexpr std::uint32_t device_rate_hz = 48000;
constexpr std::uint32_t inner_rate_hz = 16000;
constexpr std::size_t inner_block = block_samples * inner_rate_hz / device_rate_hz;
static_assert(inner_block == Suppressor::hop_samples);
constexpr int filter_taps = static_cast<int>(tail_ms * inner_rate_hz / 1000);
// speexdsp's resampler quality (0-10): 3 keeps the voice band flat at a
// fraction of the filter's cost.
constexpr int resampler_quality = 3;
// Blocks of a made-up signal run through the filter before it is freed, so
// that none of its buffers still holds the call's audio (the library's own
// reset leaves some of them as they were).
constexpr int scrub_blocks = 100;

std::int16_t to_int16(float x) {
  return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

struct Resampler {
  explicit Resampler(std::uint32_t from_hz, std::uint32_t to_hz) {
    int error = 0;
    state = speex_resampler_init(1, from_hz, to_hz, resampler_quality, &error);
    if (state == nullptr) throw std::bad_alloc();
  }
  ~Resampler() { speex_resampler_destroy(state); }
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  // Exactly out.size() samples from in (the rates' ratio); any the library
  // holds back at the start are zeros.
  void run(std::span<const float> in, std::span<float> out) {
    auto in_len = static_cast<spx_uint32_t>(in.size());
    auto out_len = static_cast<spx_uint32_t>(out.size());
    speex_resampler_process_float(state, 0, in.data(), &in_len, out.data(), &out_len);
    std::fill(out.begin() + out_len, out.end(), 0.0f);
  }

  SpeexResamplerState* state;
};

}  // namespace

struct Canceller::State {
  State()
      : echo(speex_echo_state_init(static_cast<int>(inner_block), filter_taps)),
        down_microphone(device_rate_hz, inner_rate_hz),
        down_reference(device_rate_hz, inner_rate_hz),
        up(inner_rate_hz, device_rate_hz) {
    if (echo == nullptr) throw std::bad_alloc();
    int rate = inner_rate_hz;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    refill();
  }

  ~State() {
    scrub();
    speex_echo_state_destroy(echo);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The queues as a fresh canceller has them: one block of silence ahead of
  // the output, the reference `delay` behind the microphone.
  void refill() {
    const std::array<float, block_samples> silence{};
    output.push(silence);
    reference.push_front_zeros(delay);
  }

  void reset() {
    speex_echo_state_reset(echo);
    speex_resampler_reset_mem(down_microphone.state);
    speex_resampler_reset_mem(down_reference.state);
    speex_resampler_reset_mem(up.state);
    suppressor.reset();
    microphone.clear();
    reference.clear();
    output.clear();
    wide.fill(0.0f);
    inner_microphone.fill(0.0f);
    inner_reference.fill(0.0f);
    mic16.fill(0);
    ref16.fill(0);
    out16.fill(0);
    refill();
  }

  void scrub() {
    std::uint32_t noise = 0x2545f491;
    for (int b = 0; b < scrub_blocks; ++b) {
      for (auto& s : mic16) {
        noise = noise * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>(noise >> 20);
      }
      speex_echo_cancellation(echo, mic16.data(), mic16.data(), out16.data());
    }
    reset();
  }

  void run_block() {
    microphone.pop(wide);
    down_microphone.run(wide, inner_microphone);
    reference.pop(wide);
    down_reference.run(wide, inner_reference);
    for (std::size_t i = 0; i < inner_block; ++i) {
      mic16[i] = to_int16(inner_microphone[i]);
      ref16[i] = to_int16(inner_reference[i]);
    }
    speex_echo_cancellation(echo, mic16.data(), ref16.data(), out16.data());
    for (std::size_t i = 0; i < inner_block; ++i) inner_microphone[i] = out16[i] / 32768.0f;
    suppressor.process(inner_microphone);
    up.run(inner_microphone, wide);
    output.push(wide);
  }

  SpeexEchoState* echo;
  Resampler down_microphone, down_reference, up;
  Suppressor suppressor;
  std::size_t delay = 0;
  SampleFifo<2 * block_samples> microphone;
  SampleFifo<2 * block_samples + max_reference_delay_samples> reference;
  SampleFifo<3 * block_samples> output;
  std::array<float, block_samples> wide{};
  std::array<float, inner_block> inner_microphone{}, inner_reference{};
  std::array<std::int16_t, inner_block> mic16{}, ref16{}, out16{};
};

Canceller::Canceller() : state_(std::make_unique<State>()) {}
Canceller::~Canceller() = default;

std::size_t Canceller::latency_samples() const noexcept {
  // One block of queueing, the suppressor's overlap, and the resamplers'
  // filters (each counted at its own rate).
  const auto down = speex_resampler_get_output_latency(state_->down_microphone.state);
  const auto up = speex_resampler_get_output_latency(state_->up.state);
  return block_samples + Suppressor::latency_samples * device_rate_hz / inner_rate_hz +
         static_cast<std::size_t>(down) * device_rate_hz / inner_rate_hz + static_cast<std::size_t>(up);
}

void Canceller::process(std::span<float> microphone, std::span<const float> reference) noexcept {
  State& s = *state_;
  const std::array<float, block_samples> silence{};
  while (!microphone.empty()) {
    const std::size_t n = std::min(microphone.size(), block_samples);
    s.microphone.push(microphone.first(n));
    // A reference that falls short played silence.
    const std::size_t played = std::min(n, reference.size());
    s.reference.push(reference.first(played));
    s.reference.push(std::span(silence).first(n - played));
    while (s.microphone.size() >= block_samples) s.run_block();
    s.output.pop(microphone.first(n));
    microphone = microphone.subspan(n);
    reference = reference.subspan(played);
  }
}

void Canceller::set_reference_delay(std::size_t samples) noexcept {
  State& s = *state_;
  samples = std::min(samples, max_reference_delay_samples);
  if (samples == s.delay) return;
  if (samples > s.delay) s.reference.push_front_zeros(samples - s.delay);
  else s.reference.drop(s.delay - samples);
  s.delay = samples;
  // What the filter learnt belongs to the old alignment; starting afresh
  // converges sooner than unlearning it.
  speex_echo_state_reset(s.echo);
}

std::size_t Canceller::reference_delay() const noexcept { return state_->delay; }

void Canceller::reset() noexcept { state_->reset(); }

}  // namespace voice_audio::echo
