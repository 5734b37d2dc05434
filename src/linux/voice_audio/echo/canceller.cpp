#include "voice_audio/echo/canceller.hpp"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <numeric>

#include "voice_audio/echo/adaptive_filter.hpp"
#include "voice_audio/echo/keep_written.hpp"
#include "voice_audio/echo/sample_fifo.hpp"
#include "voice_audio/echo/steady_sounds.hpp"
#include "voice_audio/echo/suppressor.hpp"

namespace voice_audio::echo {

namespace {

constexpr std::uint32_t device_rate_hz = 48000;
constexpr std::uint32_t inner_rate_hz = 16000;
constexpr std::size_t inner_block = block_samples * inner_rate_hz / device_rate_hz;
static_assert(inner_block == Suppressor::hop_samples && inner_block == AdaptiveFilter::block &&
              inner_block == SteadySounds::block);
static_assert(AdaptiveFilter::partitions * AdaptiveFilter::block * 1000 / inner_rate_hz == tail_ms);
// speexdsp's resampler quality (0-10): 2 keeps the voice band flat to about
// 6.5 kHz (60 dB of stop band); measured, 3 cancelled no more echo and cost
// a third more.
constexpr int resampler_quality = 2;
// While the filter predicts an echo, its output should hold less than the
// microphone did. Averaged over a quarter second (speech's syllables), an
// output this much louder (1.8 dB) is a filter that adds the far voice: the
// room it learnt is gone (a headset plugged in, the laptop's lid moved) or
// what it learnt was never echo. It starts afresh rather than unlearning
// slowly (measured: that took 3 s to fall 30 dB below the far voice).
constexpr float diverged_ratio = 1.5f;
constexpr float divergence_memory = 1 - 1 / 31.25f;  // per 8 ms block: 0.25 s
constexpr float diverged_floor = 1e-6f;  // of a block's energy: -80 dBFS
float energy(std::span<const float> v) { return std::inner_product(v.begin(), v.end(), v.begin(), 0.0f); }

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
      : down_microphone(device_rate_hz, inner_rate_hz),
        down_reference(device_rate_hz, inner_rate_hz),
        up(inner_rate_hz, device_rate_hz) {
    refill();
  }

  ~State() {
    reset();
    keep_written(this);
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
    filter.reset();
    steady.reset();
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
    inner_echo.fill(0.0f);
    inner_output.fill(0.0f);
    inner_steady.fill(0.0f);
    inner_error.fill(0.0f);
    microphone_energy = output_energy = 0;
    refill();
  }

  void run_block() {
    microphone.pop(wide);
    down_microphone.run(wide, inner_microphone);
    reference.pop(wide);
    down_reference.run(wide, inner_reference);

    filter.estimate(inner_reference, inner_echo);
    for (std::size_t i = 0; i < inner_block; ++i) inner_output[i] = inner_microphone[i] - inner_echo[i];
    // The filter learns from its error less the near side's steady sound.
    steady.predict(inner_steady);
    for (std::size_t i = 0; i < inner_block; ++i) inner_error[i] = inner_output[i] - inner_steady[i];
    filter.adapt(inner_error);
    steady.observe(inner_microphone, inner_output, inner_reference);
    guard_divergence();

    suppressor.process(inner_output, inner_microphone, inner_echo, filter.echo_left(), filter.late_echo(), filter.missed_echo());
    up.run(inner_output, wide);
    output.push(wide);
  }

  // A filter that adds more than it takes away is forgotten, and its block
  // leaves as the microphone had it.
  void guard_divergence() {
    const float in = energy(inner_microphone), out = energy(inner_output);
    const bool broken = !std::isfinite(out);
    if (energy(inner_echo) > diverged_floor) {
      microphone_energy = divergence_memory * microphone_energy + in;
      output_energy = divergence_memory * output_energy + out;
    }
    if (broken || output_energy > diverged_ratio * microphone_energy + diverged_floor) {
      filter.reset();
      steady.reset();
      microphone_energy = output_energy = 0;
      std::copy(inner_microphone.begin(), inner_microphone.end(), inner_output.begin());
      inner_echo.fill(0.0f);
    }
  }

  AdaptiveFilter filter;
  SteadySounds steady;
  Resampler down_microphone, down_reference, up;
  Suppressor suppressor;
  std::size_t delay = 0;
  // Of the blocks with an echo predicted, lately.
  float microphone_energy = 0, output_energy = 0;
  SampleFifo<2 * block_samples> microphone;
  SampleFifo<2 * block_samples + max_reference_delay_samples> reference;
  SampleFifo<3 * block_samples> output;
  std::array<float, block_samples> wide{};
  std::array<float, inner_block> inner_microphone{}, inner_reference{}, inner_echo{}, inner_output{},
      inner_steady{}, inner_error{};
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
  s.filter.reset();
}

std::size_t Canceller::reference_delay() const noexcept { return state_->delay; }

void Canceller::reset() noexcept { state_->reset(); }

}  // namespace voice_audio::echo
