// Prints how the call's echo canceller does beside the candidates it was
// chosen from, on synthetic 48 kHz audio fed in 256-sample chunks as the
// audio device hands them over: speech-like voices at -20 dBFS, an echo path
// of 60 ms at gain 0.5 with two weaker reflections, measured after three
// seconds of convergence; and what each costs, over a second of audio and at
// worst in one chunk (what the audio device's thread would wait for).
//
//   bench_echo [SECONDS]    (default 8; measured from second 3 on)
//   bench_echo rooms        generated rooms and espeak-ng speech instead
//                           (single talk, double talk, pauses; a headset)
//   bench_echo loop [SECONDS]  two cancellers with no echo path, each side's
//                           output the other's reference (default 1800 s)
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <speex/speex_resampler.h>
#include <time.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "support/room_response.hpp"
#include "support/speech_like.hpp"
#include "support/spoken.hpp"
#include "voice_audio/echo/canceller.hpp"
#include "voice_audio/echo/suppressor.hpp"

namespace {

using test_support::level_db;
using test_support::voice_share;

constexpr std::size_t rate = 48000;
constexpr std::size_t chunk = 256;
constexpr std::size_t converge = 3 * rate;

class Processor {
 public:
  virtual ~Processor() = default;
  virtual void process(std::span<float> mic, std::span<const float> ref) = 0;
};

class Ours final : public Processor {
 public:
  void process(std::span<float> mic, std::span<const float> ref) override { c_.process(mic, ref); }

 private:
  voice_audio::echo::Canceller c_;
};

// speexdsp's filter alone, at the device's rate, in 10 ms frames.
class SpeexWide final : public Processor {
 public:
  SpeexWide() : st_(speex_echo_state_init(480, 128 * 48)) {
    int r = rate;
    speex_echo_ctl(st_, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
  }
  ~SpeexWide() override { speex_echo_state_destroy(st_); }
  void process(std::span<float> mic, std::span<const float> ref) override {
    framed(mic, ref, [&](const float* m, const float* r, float* out) {
      std::array<spx_int16_t, 480> m16, r16, o16;
      for (int i = 0; i < 480; ++i) m16[i] = to16(m[i]), r16[i] = to16(r[i]);
      speex_echo_cancellation(st_, m16.data(), r16.data(), o16.data());
      for (int i = 0; i < 480; ++i) out[i] = o16[i] / 32768.0f;
    });
  }

  static spx_int16_t to16(float x) { return static_cast<spx_int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767); }

 protected:
  // Cuts chunks into 10 ms frames; output one frame late.
  template <class F>
  void framed(std::span<float> mic, std::span<const float> ref, F&& run) {
    for (std::size_t i = 0; i < mic.size(); ++i) {
      in_m_.push_back(mic[i]);
      in_r_.push_back(ref[i]);
      if (in_m_.size() == 480) {
        std::array<float, 480> out;
        run(in_m_.data(), in_r_.data(), out.data());
        out_.insert(out_.end(), out.begin(), out.end());
        in_m_.clear();
        in_r_.clear();
      }
      mic[i] = taken_ < out_.size() ? out_[taken_++] : 0.0f;
      if (taken_ == out_.size()) out_.clear(), taken_ = 0;
    }
  }

 private:
  SpeexEchoState* st_;
  std::vector<float> in_m_, in_r_, out_;
  std::size_t taken_ = 0;
};

// speexdsp's filter at 16 kHz with 128 ms of tail, as the call once had it:
// resampled as the call's canceller resamples, then either the call's noise
// suppressor (without an echo estimate) or speexdsp's own preprocessor, which
// also lowers the echo its filter left (its residual echo suppressor).
class Speex16 final : public Processor {
 public:
  explicit Speex16(bool own_suppressor) : st_(speex_echo_state_init(frame, 2048)) {
    int r = 16000;
    speex_echo_ctl(st_, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    int error = 0;
    down_mic_ = speex_resampler_init(1, rate, 16000, 3, &error);
    down_ref_ = speex_resampler_init(1, rate, 16000, 3, &error);
    up_ = speex_resampler_init(1, 16000, rate, 3, &error);
    if (own_suppressor) {
      pre_ = speex_preprocess_state_init(frame, 16000);
      speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, st_);
    }
  }
  ~Speex16() override {
    if (pre_ != nullptr) speex_preprocess_state_destroy(pre_);
    speex_resampler_destroy(down_mic_);
    speex_resampler_destroy(down_ref_);
    speex_resampler_destroy(up_);
    speex_echo_state_destroy(st_);
  }
  void process(std::span<float> mic, std::span<const float> ref) override {
    for (std::size_t i = 0; i < mic.size(); ++i) {
      in_m_.push_back(mic[i]);
      in_r_.push_back(ref[i]);
      if (in_m_.size() == 3 * frame) run_frame();
      mic[i] = taken_ < out_.size() ? out_[taken_++] : 0.0f;
      if (taken_ == out_.size()) out_.clear(), taken_ = 0;
    }
  }

 private:
  static constexpr int frame = 128;
  void run_frame() {
    std::array<float, frame> m, r, o;
    resample(down_mic_, in_m_, m);
    resample(down_ref_, in_r_, r);
    std::array<spx_int16_t, frame> m16, r16, o16;
    for (int i = 0; i < frame; ++i) m16[i] = SpeexWide::to16(m[i]), r16[i] = SpeexWide::to16(r[i]);
    speex_echo_cancellation(st_, m16.data(), r16.data(), o16.data());
    if (pre_ != nullptr) speex_preprocess_run(pre_, o16.data());
    for (int i = 0; i < frame; ++i) o[i] = o16[i] / 32768.0f;
    if (pre_ == nullptr) suppressor_.process(o, m, std::array<float, frame>{}, 0);
    std::array<float, 3 * frame> wide;
    resample(up_, o, wide);
    out_.insert(out_.end(), wide.begin(), wide.end());
    in_m_.clear();
    in_r_.clear();
  }
  template <std::size_t N>
  static void resample(SpeexResamplerState* st, std::span<const float> in, std::array<float, N>& out) {
    auto in_len = static_cast<spx_uint32_t>(in.size());
    auto out_len = static_cast<spx_uint32_t>(N);
    speex_resampler_process_float(st, 0, in.data(), &in_len, out.data(), &out_len);
    std::fill(out.begin() + out_len, out.end(), 0.0f);
  }

  SpeexEchoState* st_;
  SpeexPreprocessState* pre_ = nullptr;
  SpeexResamplerState *down_mic_, *down_ref_, *up_;
  voice_audio::echo::Suppressor suppressor_;
  std::vector<float> in_m_, in_r_, out_;
  std::size_t taken_ = 0;
};

class Webrtc final : public Processor {
 public:
  Webrtc(webrtc::EchoCancellation::SuppressionLevel level, bool other_stages) {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    apm_.reset(webrtc::AudioProcessing::Create(config));
    apm_->Initialize({{webrtc::StreamConfig(rate, 1), webrtc::StreamConfig(rate, 1),
                       webrtc::StreamConfig(rate, 1), webrtc::StreamConfig(rate, 1)}});
    apm_->high_pass_filter()->Enable(other_stages);
    apm_->noise_suppression()->Enable(other_stages);
    apm_->gain_control()->Enable(false);
    apm_->echo_cancellation()->enable_drift_compensation(false);
    apm_->echo_cancellation()->set_suppression_level(level);
    apm_->echo_cancellation()->Enable(true);
  }
  void process(std::span<float> mic, std::span<const float> ref) override {
    for (std::size_t i = 0; i < mic.size(); ++i) {
      in_m_.push_back(mic[i]);
      in_r_.push_back(ref[i]);
      if (in_m_.size() == 480) {
        const float* r = in_r_.data();
        float* rr = in_r_.data();
        apm_->ProcessReverseStream(&r, webrtc::StreamConfig(rate, 1), webrtc::StreamConfig(rate, 1), &rr);
        apm_->set_stream_delay_ms(0);
        const float* m = in_m_.data();
        std::array<float, 480> out;
        float* o = out.data();
        apm_->ProcessStream(&m, webrtc::StreamConfig(rate, 1), webrtc::StreamConfig(rate, 1), &o);
        out_.insert(out_.end(), out.begin(), out.end());
        in_m_.clear();
        in_r_.clear();
      }
      mic[i] = taken_ < out_.size() ? out_[taken_++] : 0.0f;
      if (taken_ == out_.size()) out_.clear(), taken_ = 0;
    }
  }

 private:
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  std::vector<float> in_m_, in_r_, out_;
  std::size_t taken_ = 0;
};

struct Candidate {
  const char* name;
  std::function<std::unique_ptr<Processor>()> make;
};

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

struct Run {
  std::vector<float> out;
  double cpu_s = 0;          // all of it
  double worst_chunk_s = 0;  // the longest one chunk took
};

// Runs `mic` through a new processor; `paced`: a chunk every 5.3 ms, as the
// audio device's thread hands them over (asleep between, its caches cooling).
Run run(const Candidate& c, std::vector<float> mic, const std::vector<float>& ref, bool paced = false) {
  auto p = c.make();
  Run r;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (std::size_t at = 0; at < mic.size(); at += chunk) {
    const std::size_t n = std::min(chunk, mic.size() - at);
    if (paced) {
      next.tv_nsec += static_cast<long>(1e9 * chunk / rate);
      if (next.tv_nsec >= 1'000'000'000) next.tv_nsec -= 1'000'000'000, ++next.tv_sec;
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    const double start = thread_cpu_s();
    p->process(std::span(mic).subspan(at, n), std::span(ref).subspan(at, n));
    const double took = thread_cpu_s() - start;
    r.cpu_s += took;
    r.worst_chunk_s = std::max(r.worst_chunk_s, took);
  }
  r.out = std::move(mic);
  return r;
}

std::vector<float> echo_of(const std::vector<float>& ref) {
  struct Tap { double seconds, gain; };
  const Tap taps[] = {{0.060, 0.5}, {0.071, 0.2}, {0.089, -0.12}};
  std::vector<float> echo(ref.size(), 0.0f);
  for (const Tap& t : taps) {
    const auto d = static_cast<std::size_t>(t.seconds * rate);
    for (std::size_t i = d; i < ref.size(); ++i) echo[i] += static_cast<float>(t.gain * ref[i - d]);
  }
  return echo;
}

std::vector<float> plus(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> s(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) s[i] = a[i] + b[i];
  return s;
}

std::span<const float> after_convergence(const std::vector<float>& v) {
  return std::span(v).subspan(converge);
}

// Rooms from a laptop's to loud speakers', each heard with real speech: the
// far voice alone from second 1.3 (its first second, then seconds 3-6), both
// talking 6-9 s, the far voice alone again 9-12 s; and a headset (the near
// voice alone with the far one playing elsewhere).
int print_room_rows() {
  constexpr std::size_t seconds = 12;
  const std::size_t n = seconds * rate;
  const std::vector<std::vector<float>> far_lines = {
      test_support::spoken("The quick brown fox jumps over the lazy dog.", "en-us", -24),
      test_support::spoken("We will meet again at the station at seven tonight.", "en-us", -24),
      test_support::spoken("Please read the numbers back to me slowly.", "en-us", -24),
      test_support::spoken("The weather turned cold before the end of the week.", "en-us", -24)};
  const auto near_line = test_support::spoken("I think we should leave a little earlier than that, don't you?",
                                              "en-gb+f3", -24);
  if (far_lines[0].empty() || near_line.empty()) {
    std::fprintf(stderr, "bench_echo rooms: espeak-ng and sox are needed\n");
    return 1;
  }
  const auto far = test_support::with_pauses(far_lines, 0.3, n);
  std::vector<float> far_from_1s(n, 0.0f);
  std::copy(far.begin(), far.end() - rate, far_from_1s.begin() + rate);
  std::vector<float> near(n, 0.0f);
  std::copy(near_line.begin(), near_line.begin() + std::min(near_line.size(), 3 * rate), near.begin() + 6 * rate);
  const Candidate candidates[] = {
      {"ours", [] { return std::make_unique<Ours>(); }},
      {"webrtc 0.3 as the desktop's module: AEC high + high-pass + NS",
       [] { return std::make_unique<Webrtc>(webrtc::EchoCancellation::kHighSuppression, true); }},
      {"webrtc 0.3 AEC moderate + high-pass + NS",
       [] { return std::make_unique<Webrtc>(webrtc::EchoCancellation::kModerateSuppression, true); }},
      {"speexdsp 16 kHz + its preprocessor", [] { return std::make_unique<Speex16>(true); }},
  };
  const test_support::Room rooms[] = {
      {.coupling_db = -12, .rt60_s = 0.2, .delay_s = 0.01, .seed = 1},
      {.coupling_db = -6, .rt60_s = 0.35, .delay_s = 0.02, .seed = 2},
      {.coupling_db = 0, .rt60_s = 0.5, .delay_s = 0.02, .seed = 3},
      {.coupling_db = 3, .rt60_s = 0.6, .delay_s = 0.08, .seed = 4},
  };
  std::printf("bench_echo rooms: espeak-ng speech at -24 dBFS (far en-us, near en-gb+f3), 48 kHz, %zu-sample chunks\n"
              "echo loss: the output against the echo at the microphone where only the far voice talks\n\n",
              chunk);
  std::printf("| room (coupling, RT60, delay) | measured coupling | candidate | echo loss: first second / 3-6 s / "
              "after double talk (9-12 s) | near voice in double talk | headset: near voice | CPU |\n"
              "|---|---|---|---|---|---|---|\n");
  auto loss = [&](const std::vector<float>& out, const std::vector<float>& echo, std::size_t from, std::size_t to) {
    return level_db(std::span(echo).subspan(from, to - from)) - level_db(std::span(out).subspan(from, to - from));
  };
  for (const auto& room : rooms) {
    const auto response = test_support::room_response(room);
    const auto echo = test_support::convolve(far_from_1s, response);
    // The coupling as the microphone has it: the echo against what played.
    const double measured = level_db(echo) - level_db(far_from_1s);
    for (const Candidate& c : candidates) {
      const Run talk = run(c, plus(near, echo), far_from_1s);
      const Run headset = run(c, near, far_from_1s);
      const auto probe = std::span<const float>(headset.out).subspan(6 * rate, 2 * rate);
      const auto lag = voice_share(probe, std::span(near).subspan(6 * rate, 2 * rate), 1200, 1200).lag;
      const auto kept = voice_share(std::span<const float>(talk.out).subspan(6 * rate, 3 * rate),
                                    std::span(near).subspan(6 * rate, 3 * rate), lag, 2);
      const auto alone = voice_share(std::span<const float>(headset.out).subspan(6 * rate, 3 * rate),
                                     std::span(near).subspan(6 * rate, 3 * rate), lag, 2);
      std::printf("| %+.0f dB, %.2f s, %.0f ms | %+.1f dB | %s | %.1f / %.1f / %.1f dB | %+.1f dB | %+.2f dB | "
                  "%.1f ms/s |\n",
                  room.coupling_db, room.rt60_s, 1000 * room.delay_s, measured, c.name,
                  loss(talk.out, echo, rate + rate * 3 / 10, 2 * rate + rate * 3 / 10), loss(talk.out, echo, 3 * rate, 6 * rate),
                  loss(talk.out, echo, 9 * rate + rate / 2, 12 * rate), kept.gain_db, alone.gain_db,
                  1000 * talk.cpu_s / seconds);
    }
  }
  return 0;
}

// A call with no echo path on either side: Ann's microphone a 440 Hz tone,
// Bob's an 880 Hz one, each canceller's output the other's reference 100 ms
// later with a codec's noise 40 dB under the voice. Whatever of Bob's tone
// Ann's output holds was made by her canceller (and the other way round):
// printed per second against the tone, the worst and how many seconds lie
// above -60 dB.
int print_loop(double seconds) {
  constexpr double ann_hz = 440, bob_hz = 880;
  constexpr double amplitude = 0.0894;  // -24 dBFS RMS
  constexpr float codec_noise = 0.0063f * 0.01f;  // -40 dB under the voice
  const std::size_t net = rate / 10;
  const auto n = static_cast<std::size_t>(seconds * rate);
  voice_audio::echo::Canceller ann, bob;
  std::vector<float> ann_out(n, 0.0f), bob_out(n, 0.0f);
  std::uint32_t seed = 5;
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>((static_cast<double>(seed) / 4294967296.0 - 0.5) * std::sqrt(12.0)) * codec_noise * 14.1f;
  };
  std::array<float, chunk> am{}, bm{}, ar{}, br{};
  for (std::size_t at = 0; at + chunk <= n; at += chunk) {
    for (std::size_t i = 0; i < chunk; ++i) {
      const std::size_t t = at + i;
      am[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * ann_hz * t / rate));
      bm[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * bob_hz * t / rate));
      ar[i] = t >= net ? bob_out[t - net] + noise() : 0.0f;
      br[i] = t >= net ? ann_out[t - net] + noise() : 0.0f;
    }
    ann.process(am, ar);
    bob.process(bm, br);
    std::copy(am.begin(), am.end(), ann_out.begin() + at);
    std::copy(bm.begin(), bm.end(), bob_out.begin() + at);
  }
  // The amplitude of one frequency over a second, against the tones'.
  auto level_of = [&](const std::vector<float>& v, std::size_t from, double hz) {
    double c = 0, q = 0;
    for (std::size_t i = from; i < from + rate; ++i) {
      const double phase = 2 * std::numbers::pi * hz * i / rate;
      c += v[i] * std::cos(phase);
      q += v[i] * std::sin(phase);
    }
    return 20 * std::log10(2 * std::sqrt(c * c + q * q) / rate / amplitude + 1e-12);
  };
  double worst_ann = -240, worst_bob = -240;
  int above = 0;
  for (std::size_t s = 2; (s + 1) * rate <= n; ++s) {
    const double back_ann = level_of(ann_out, s * rate, bob_hz), back_bob = level_of(bob_out, s * rate, ann_hz);
    worst_ann = std::max(worst_ann, back_ann);
    worst_bob = std::max(worst_bob, back_bob);
    if (back_ann > -60 || back_bob > -60) ++above;
  }
  std::printf("bench_echo loop: %.0f s, no echo path, tones -24 dBFS (Ann 440 Hz, Bob 880 Hz), references 100 ms "
              "late with noise 40 dB under them\n"
              "the other side's tone sent back, worst second: Ann %.1f dB, Bob %.1f dB; %d seconds above -60 dB\n",
              seconds, worst_ann, worst_bob, above);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "loop") return print_loop(argc > 2 ? std::atof(argv[2]) : 1800);
  if (argc > 1 && std::string(argv[1]) == "rooms") return print_room_rows();
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8;
  const auto n = static_cast<std::size_t>(seconds * rate);
  if (n <= converge + rate) {
    std::fprintf(stderr, "usage: bench_echo [SECONDS > 4]\n");
    return 2;
  }
  const auto far = test_support::speech_like(n, -20, 1);
  const auto near = test_support::speech_like(n, -20, 2);
  const auto echo = echo_of(far);
  const std::vector<float> silence(n, 0.0f);
  const auto tone = test_support::sine(n, 440, 0.35);
  const auto tone880 = test_support::sine(n, 880, 0.35);
  std::vector<float> hiss(n);
  {
    std::uint32_t x = 7;
    for (auto& s : hiss) {
      x = x * 1664525u + 1013904223u;
      s = static_cast<float>((static_cast<double>(x) / 4294967296.0 - 0.5) * std::sqrt(12.0) * 0.00316);  // -50 dBFS
    }
  }

  const auto far_tone = test_support::sine(n, 440, 0.35);
  const Candidate candidates[] = {
      {"the call's: own filter + steady sounds + suppressor, 16 kHz", [] { return std::make_unique<Ours>(); }},
      {"speexdsp 16 kHz + the call's noise suppressor (the earlier design)",
       [] { return std::make_unique<Speex16>(false); }},
      {"speexdsp 16 kHz + its preprocessor (residual echo and noise)", [] { return std::make_unique<Speex16>(true); }},
      {"speexdsp 48 kHz, filter alone", [] { return std::make_unique<SpeexWide>(); }},
      {"webrtc-audio-processing 0.3 AEC moderate, alone",
       [] { return std::make_unique<Webrtc>(webrtc::EchoCancellation::kModerateSuppression, false); }},
      {"webrtc-audio-processing 0.3 AEC high, alone",
       [] { return std::make_unique<Webrtc>(webrtc::EchoCancellation::kHighSuppression, false); }},
      {"webrtc-audio-processing 0.3 AEC moderate + high-pass + NS",
       [] { return std::make_unique<Webrtc>(webrtc::EchoCancellation::kModerateSuppression, true); }},
  };

  std::printf("bench_echo: %.0f s of 48 kHz audio per case, fed in %zu-sample chunks; figures from second 3 on\n",
              seconds, chunk);
  std::printf("echo path 60 ms x 0.5, 71 ms x 0.2, 89 ms x -0.12; voices speech-like at -20 dBFS\n\n");
  std::printf("| candidate | echo loss | double talk: near voice / echo left | headset: near voice | "
              "steady 440 Hz tone alone | -50 dBFS hiss alone | steady 880 Hz tone under echo: tone / echo left | "
              "far side's steady tone: its echo left | CPU | CPU at the device's pace | worst chunk |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|\n");
  const double echo_db = level_db(after_convergence(echo));
  // Where the near voice pauses (with a margin for the processors' own
  // smearing), what the output holds is echo left over.
  auto pauses = [&](std::ptrdiff_t lag) {
    std::vector<bool> quiet(n, false);
    constexpr std::ptrdiff_t margin = 960;
    std::ptrdiff_t last_voiced = -margin * 4;
    std::vector<std::ptrdiff_t> next_voiced(n + 1, static_cast<std::ptrdiff_t>(n) * 4);
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(n) - 1; i >= 0; --i)
      next_voiced[i] = near[i] != 0.0f ? i : next_voiced[i + 1];
    for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(n); ++i) {
      const std::ptrdiff_t j = i - lag;
      if (j < 0) continue;
      if (near[j] != 0.0f) last_voiced = j;
      quiet[i] = j - last_voiced > margin && next_voiced[j] - j > margin;
    }
    return quiet;
  };
  auto masked_level = [&](const std::vector<float>& v, const std::vector<bool>& mask) {
    std::vector<float> kept;
    for (std::size_t i = converge; i < n; ++i)
      if (mask[i]) kept.push_back(v[i]);
    return level_db(kept);
  };
  for (const Candidate& c : candidates) {
    const Run echo_run = run(c, echo, far);
    Run talk = run(c, plus(near, echo), far);
    for (int again = 0; again < 2; ++again) {
      const Run other = run(c, plus(near, echo), far);
      talk.cpu_s = std::min(talk.cpu_s, other.cpu_s);
      talk.worst_chunk_s = std::min(talk.worst_chunk_s, other.worst_chunk_s);
    }
    const Run paced = run(c, plus(near, echo), far, true);
    const Run headset_run = run(c, near, far);
    const Run tone_run = run(c, tone, silence);
    const Run hiss_run = run(c, hiss, silence);
    // The lag at which the near voice comes out: found once, on a second of
    // the headset case, then used for both figures.
    const auto probe = std::span<const float>(headset_run.out).subspan(converge, rate);
    const auto lag = voice_share(probe, std::span(near).subspan(converge, rate), 1200, 1200).lag;
    const auto kept = voice_share(after_convergence(talk.out), std::span(near).subspan(converge), lag, 2);
    const auto headset = voice_share(after_convergence(headset_run.out), std::span(near).subspan(converge), lag, 2);
    const auto quiet = pauses(lag);
    // The call test's case: the far side's steady tone all the time, under the
    // echo of this side's voice (40 ms at 0.5).
    std::vector<float> short_echo(n, 0.0f);
    for (std::size_t i = 1920; i < n; ++i) short_echo[i] = 0.5f * far[i - 1920];
    const Run tone_talk = run(c, plus(tone880, short_echo), far);
    // The echo's share of what is left, where the tone is not.
    auto without_tone = [&](const std::vector<float>& v) {
      return test_support::band_level_db(after_convergence(v), 300, 3400, 880, 20);
    };
    const double tone_change = test_support::band_level_db(after_convergence(tone_talk.out), 860, 900) -
                               test_support::band_level_db(after_convergence(tone880), 860, 900);
    // A far side that sends a steady tone: its echo is the filter's to learn,
    // steady as it is.
    std::vector<float> far_tone_echo(n, 0.0f);
    for (std::size_t i = 1920; i < n; ++i) far_tone_echo[i] = 0.5f * far_tone[i - 1920];
    const Run far_tone_run = run(c, far_tone_echo, far_tone);
    std::printf("| %s | %.1f dB | %+.1f / %.1f dB | %+.2f dB | %+.2f dB | %+.1f dB | %+.1f / %.1f dB | %.1f dB | "
                "%.1f ms/s | %.1f ms/s | %.0f us |\n",
                c.name, echo_db - level_db(after_convergence(echo_run.out)), kept.gain_db,
                masked_level(talk.out, quiet) - masked_level(echo, quiet), headset.gain_db,
                level_db(after_convergence(tone_run.out)) - level_db(after_convergence(tone)),
                level_db(after_convergence(hiss_run.out)) - level_db(after_convergence(hiss)), tone_change,
                without_tone(tone_talk.out) - without_tone(short_echo),
                level_db(after_convergence(far_tone_run.out)) - level_db(after_convergence(far_tone_echo)),
                1000 * talk.cpu_s / seconds, 1000 * paced.cpu_s / seconds, 1e6 * talk.worst_chunk_s);
  }
  std::printf("\nnear voice: its least-squares gain in the output; echo left: the output where the near voice "
              "pauses, against the echo there at the microphone; CPU and worst chunk (of %zu samples, %.1f ms): "
              "the double-talk case, best of three, fed as fast as it goes; at the device's pace: the same, "
              "once, a chunk every %.1f ms\n",
              chunk, 1000.0 * chunk / rate, 1000.0 * chunk / rate);
  return 0;
}
