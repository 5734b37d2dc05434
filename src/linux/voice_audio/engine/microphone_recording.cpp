/*
 * Counts down a fixed number of bytes in the stream's callback while copying them into a ring,
 * which read empties on the caller's side. The countdown tells a recording that ended as asked
 * from one whose stream went away early.
 */
#include "voice_audio/engine/microphone_recording.hpp"

#include <algorithm>
#include <atomic>

#include "voice_audio/engine/device_sides.hpp"
#include "voice_audio/engine/stream_health.hpp"
#include "voice_audio/pipewire/sample_ring.hpp"
#include "voice_audio/pipewire/stream.hpp"

namespace voice_audio {

namespace {

// Half a second waits in the ring: the test reads every 10 ms.
constexpr std::size_t ring_bytes = 48000;

class LimitedCapture final : public pipewire::StreamHandler {
 public:
  // Two bytes for each 16-bit sample: 480 samples make 960 bytes, taken by cycles of 256 samples
  // as 512, 448 and then 0.
  explicit LimitedCapture(std::uint64_t samples) : left_bytes_(samples * 2) {}

  void process(std::span<std::int16_t> samples) noexcept override {
    const std::uint64_t left = left_bytes_.load(std::memory_order_relaxed);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size_bytes(), left));
    // What does not fit is lost, as a tool's full pipe would lose it; the
    // recording then ends short and the test says so.
    (void)ring.write({reinterpret_cast<const std::uint8_t*>(samples.data()), n});
    // Counts what was offered, not what the ring took, so the recording completes even when bytes
    // were lost.
    left_bytes_.store(left - n, std::memory_order_relaxed);
  }

  bool complete() const { return left_bytes_.load() == 0; }

  pipewire::SampleRing<std::uint8_t> ring{ring_bytes};

 private:
  std::atomic<std::uint64_t> left_bytes_;
};

}  // namespace

// The stream is given a reference to `capture`, so Impl stays at one heap address and drops the
// stream before the handler.
struct MicrophoneRecording::Impl {
  LimitedCapture capture;
  std::shared_ptr<pipewire::Connection> connection;
  std::unique_ptr<pipewire::Stream> stream;

  explicit Impl(std::uint64_t samples) : capture(samples) {}
  ~Impl() { stream.reset(); }
};

platform::Result<std::unique_ptr<MicrophoneRecording>> MicrophoneRecording::start(
    std::uint64_t samples) {
  auto impl = std::make_unique<Impl>(samples);
  auto connection = pipewire::Connection::open({});
  if (!connection) return connection.error();
  impl->connection = std::move(*connection);
  auto stream = impl->connection->connect(pipewire::Direction::capture, impl->capture,
                                          stream_quantum_samples);
  if (!stream) return stream.error();
  impl->stream = std::move(*stream);
  return std::unique_ptr<MicrophoneRecording>(new MicrophoneRecording(std::move(impl)));
}

MicrophoneRecording::MicrophoneRecording(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MicrophoneRecording::~MicrophoneRecording() = default;

platform::Result<std::size_t> MicrophoneRecording::read(std::span<std::uint8_t> out) {
  const std::size_t n = impl_->capture.ring.read(out);
  // Checked only when nothing was read, so waiting bytes come out before the error; after
  // completion a lost stream is no error.
  if (n == 0 && !impl_->capture.complete() && stream_gone(*impl_->stream))
    return platform::error("the microphone's stream stopped");
  return n;
}

// Once complete, process adds no more bytes, so an empty ring stays empty.
bool MicrophoneRecording::finished() const {
  return impl_->capture.complete() && impl_->capture.ring.size() == 0;
}

}  // namespace voice_audio
