#include "voice_audio/engine/echo_path.hpp"

#include <algorithm>
#include <array>

#include "voice_audio/echo/keep_written.hpp"

namespace voice_audio {

namespace {

// Handled at a time, on the data thread's stack.
constexpr std::size_t piece_samples = 256;
// The reference is held back by a little less than the devices report: the
// echo must never arrive before its reference, and the sides' order within a
// cycle is not fixed.
constexpr std::size_t delay_margin_cycles = 2;
// Reported delays that move by less than this are left alone: every change
// costs the filter its learning.
constexpr std::size_t delay_tolerance_samples = 480;  // 10 ms

}  // namespace

EchoPath::EchoPath(std::unique_ptr<echo::Canceller> canceller, call_privacy::Word word)
    : canceller_(std::move(canceller)), word_(word) {}

EchoPath::~EchoPath() {
  played_.clear();
  echo::keep_written(&played_);
}

std::size_t EchoPath::reference_delay() const { return canceller_ ? canceller_->reference_delay() : 0; }

void EchoPath::played(std::span<const float> samples) noexcept {
  if (!canceller_) return;
  // A capture side that has stopped for a while: keep the newest.
  if (played_.size() + samples.size() > played_.capacity()) played_.drop(played_.size() + samples.size() - played_.capacity());
  played_.push(samples);
}

void EchoPath::follow_device_delays(std::size_t chunk) noexcept {
  const std::size_t reported = std::size_t{capture_delay_} + playback_delay_;
  const std::size_t margin = delay_margin_cycles * chunk;
  const std::size_t wanted = std::min(reported > margin ? reported - margin : 0, echo::max_reference_delay_samples);
  const std::size_t now = canceller_->reference_delay();
  if ((wanted > now ? wanted - now : now - wanted) > delay_tolerance_samples) canceller_->set_reference_delay(wanted);
}

void EchoPath::captured(std::span<float> samples, call_privacy::Word word) noexcept {
  if (!canceller_) return;
  // More waiting than this cycle and the next can use: the playback side ran
  // alone for a while. Pair with the newest, so that the two stay a cycle
  // apart at most.
  if (played_.size() > 2 * samples.size()) played_.drop(played_.size() - 2 * samples.size());
  if (word != word_) {
    canceller_->reset();
    word_ = word;
  }
  follow_device_delays(samples.size());
  std::array<float, piece_samples> reference;
  for (std::size_t done = 0; done < samples.size(); done += piece_samples) {
    const std::size_t n = std::min(piece_samples, samples.size() - done);
    played_.pop(std::span(reference).first(n));
    auto piece = samples.subspan(done, n);
    if (call_privacy::is_muted(word) || call_privacy::is_stopped(word)) {
      std::fill(piece.begin(), piece.end(), 0.0f);
      continue;
    }
    canceller_->process(piece, std::span(reference).first(n));
  }
}

}  // namespace voice_audio
