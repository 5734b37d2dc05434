#include "voice_call/media/jitter/time_scale.hpp"

#include <cmath>

namespace voice_call::jitter {

namespace {

constexpr std::size_t fade = splice_fade_samples;

double rms(std::span<const float> x) {
  double sum = 0;
  for (float v : x) sum += double{v} * v;
  return x.empty() ? 0 : std::sqrt(sum / static_cast<double>(x.size()));
}

struct Splice {
  std::size_t source = 0;  // where the audio continues after the seam
  double match = 0;
};

// The source within reach of `around` whose next `fade` samples look most
// like those at `seam`.
Splice best_source(std::span<const float> x, std::size_t seam, std::size_t around) {
  Splice best{around, -2};
  for (std::size_t s = around - splice_reach_samples; s <= around + splice_reach_samples; ++s) {
    double cross = 0, a = 0, b = 0;
    for (std::size_t i = 0; i < fade; ++i) {
      cross += double{x[seam + i]} * x[s + i];
      a += double{x[seam + i]} * x[seam + i];
      b += double{x[s + i]} * x[s + i];
    }
    const double norm = std::sqrt(a * b);
    const double match = norm > 0 ? cross / norm : 0;
    if (match > best.match) best = {s, match};
  }
  return best;
}

// x[from, seam), then a cross-fade from x[seam...] into x[source...], then
// the rest of x after the source's fade.
std::vector<float> splice(std::span<const float> x, std::size_t from, std::size_t seam,
                          std::size_t source) {
  std::vector<float> out(x.begin() + static_cast<std::ptrdiff_t>(from),
                         x.begin() + static_cast<std::ptrdiff_t>(seam));
  for (std::size_t i = 0; i < fade; ++i) {
    const float in = static_cast<float>(i + 1) / static_cast<float>(fade + 1);
    out.push_back((1 - in) * x[seam + i] + in * x[source + i]);
  }
  out.insert(out.end(), x.begin() + static_cast<std::ptrdiff_t>(source + fade), x.end());
  return out;
}

std::vector<float> joined(std::span<const float> a, std::span<const float> b) {
  std::vector<float> x(a.begin(), a.end());
  x.insert(x.end(), b.begin(), b.end());
  return x;
}

}  // namespace

std::vector<float> stretch(std::span<const float> previous, std::span<const float> frame) {
  if (previous.size() != frame_samples || frame.size() != frame_samples) return {};
  const auto x = joined(previous, frame);
  // The seam in the middle of `frame`; the audio goes on from about a frame
  // before it, so the part between is heard twice.
  const std::size_t seam = frame_samples + frame_samples / 2;
  const bool quiet = rms(x) < quiet_rms;
  const Splice s = best_source(x, seam, seam - frame_samples);
  if (!quiet && s.match < steady_match) return {};
  return splice(x, frame_samples, seam, quiet ? seam - frame_samples : s.source);
}

std::vector<float> shrink(std::span<const float> first, std::span<const float> second, bool forced) {
  if (first.size() != frame_samples || second.size() != frame_samples) return {};
  const auto x = joined(first, second);
  // The seam early in `first`; the audio goes on about a frame after it, so
  // the part between is left out.
  const std::size_t seam = splice_reach_samples;
  const bool quiet = rms(x) < quiet_rms;
  const Splice s = best_source(x, seam, seam + frame_samples);
  if (!quiet && !forced && s.match < steady_match) return {};
  return splice(x, 0, seam, quiet ? seam + frame_samples : s.source);
}

}  // namespace voice_call::jitter
