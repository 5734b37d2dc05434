#include "support/continuity.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>

namespace test_support {

namespace {

constexpr double rate_hz = 48000;
constexpr std::size_t block = continuity_block_samples;
constexpr std::size_t bridge_blocks = continuity_bridge_max_samples / block;

struct Block {
  double amplitude = 0;
  double phase_rad = 0;  // the fitted tone's phase at the block's first sample
  bool tone = false;     // the tone, cleanly: see continuity_min_fit_share
};

// A disturbance: samples [first, end).
struct Span {
  std::size_t first = 0;
  std::size_t end = 0;
};

// a·cos(ωi) + b·sin(ωi) fitted to each whole block by least squares. Unlike a
// plain correlation this is exact for a pure tone even when a block holds no
// whole number of periods (2.2 of them at 440 Hz), so that phases of
// neighbouring blocks can be compared to a tenth of a radian.
std::vector<Block> fit_blocks(std::span<const float> samples, double omega) {
  std::array<double, block> c{}, s{};
  double cc = 0, ss = 0, cs = 0;
  for (std::size_t i = 0; i < block; ++i) {
    c[i] = std::cos(omega * static_cast<double>(i));
    s[i] = std::sin(omega * static_cast<double>(i));
    cc += c[i] * c[i];
    ss += s[i] * s[i];
    cs += c[i] * s[i];
  }
  const double det = cc * ss - cs * cs;
  std::vector<Block> blocks(samples.size() / block);
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const float* x = samples.data() + k * block;
    double xc = 0, xs = 0, xx = 0;
    for (std::size_t i = 0; i < block; ++i) {
      xc += x[i] * c[i];
      xs += x[i] * s[i];
      xx += double(x[i]) * x[i];
    }
    const double a = (ss * xc - cs * xs) / det;
    const double b = (cc * xs - cs * xc) / det;
    const double fitted_energy = a * xc + b * xs;
    // a·cos + b·sin = A·cos(ωi + φ) with a = A·cos φ and b = -A·sin φ.
    blocks[k].amplitude = std::hypot(a, b);
    blocks[k].phase_rad = std::atan2(-b, a);
    blocks[k].tone = blocks[k].amplitude >= continuity_tone_floor &&
                     fitted_energy >= continuity_min_fit_share * xx;
  }
  return blocks;
}

// Each tone block against the last one before it, across at most a bridge
// of blocks without the tone: a jump or cut part way through a block spoils
// that block's fit, so the jump shows between its neighbours instead.
std::vector<Span> phase_jumps(const std::vector<Block>& blocks, double omega) {
  const double step_rad = omega * static_cast<double>(block);
  std::vector<Span> found;
  std::optional<std::size_t> last;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    if (!blocks[k].tone) continue;
    if (last && k - *last <= bridge_blocks + 1) {
      const double predicted = blocks[*last].phase_rad + step_rad * static_cast<double>(k - *last);
      const double off = std::remainder(blocks[k].phase_rad - predicted, 2 * std::numbers::pi);
      if (std::abs(off) > continuity_phase_jump_rad)
        found.push_back({(*last + 1) * block, (k + 1) * block});
    }
    last = k;
  }
  return found;
}

bool tone_from(const std::vector<Block>& blocks, std::size_t sample) {
  const std::size_t first = sample / block;
  const std::size_t end = std::min(blocks.size(), first + bridge_blocks + 1);
  for (std::size_t k = first; k < end; ++k)
    if (blocks[k].tone) return true;
  return false;
}

// Runs of near-zero samples that the tone surrounds. "Near" is measured
// against the last tone block before the run, so a quieter tone is judged by
// its own level.
std::vector<Span> gaps(std::span<const float> samples, const std::vector<Block>& blocks) {
  std::vector<Span> found;
  std::optional<std::size_t> tone_block;  // the last one wholly before sample i
  bool in_run = false;
  std::size_t run_first = 0;
  float run_level = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i % block == 0 && i > 0 && blocks[i / block - 1].tone) tone_block = i / block - 1;
    const float x = std::abs(samples[i]);
    if (in_run) {
      if (x < run_level) continue;
      in_run = false;
      const std::size_t length = i - run_first;
      if (length >= continuity_gap_min_samples && length <= continuity_dropout_max_samples &&
          tone_from(blocks, i))
        found.push_back({run_first, i});
      continue;
    }
    if (!tone_block || i / block - *tone_block > bridge_blocks + 1) continue;
    const auto level =
        static_cast<float>(continuity_near_zero_share * blocks[*tone_block].amplitude);
    if (x < level) {
      in_run = true;
      run_first = i;
      run_level = level;
    }
  }
  return found;
}

}  // namespace

double Continuity::clicks_per_minute() const {
  return tone_seconds > 0 ? static_cast<double>(events()) * 60 / tone_seconds : 0;
}

Continuity measure_continuity(std::span<const float> samples, double tone_hz) {
  // Below, a block holds less than a period and the fit loses its footing;
  // towards half the rate the sine and cosine become alike.
  if (!(tone_hz >= 200 && tone_hz <= 20000))
    throw std::invalid_argument("measure_continuity: the tone must lie between 200 Hz and 20 kHz");
  const double omega = 2 * std::numbers::pi * tone_hz / rate_hz;
  const auto blocks = fit_blocks(samples, omega);

  const auto jumps = phase_jumps(blocks, omega);
  const auto silences = gaps(samples, blocks);
  std::vector<Span> spans(jumps.size() + silences.size());
  std::merge(jumps.begin(), jumps.end(), silences.begin(), silences.end(), spans.begin(),
             [](const Span& a, const Span& b) { return a.first < b.first; });

  Continuity result;
  std::size_t cluster_end = 0;
  for (const Span& span : spans) {
    if (!result.event_samples.empty() && span.first < cluster_end + continuity_merge_samples) {
      cluster_end = std::max(cluster_end, span.end);
      continue;
    }
    result.event_samples.push_back(span.first);
    cluster_end = span.end;
  }
  const auto tone_blocks =
      std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.tone; });
  result.tone_seconds = static_cast<double>(tone_blocks) * block / rate_hz;
  return result;
}

}  // namespace test_support
