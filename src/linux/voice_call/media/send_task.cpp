#include "voice_call/media/send_task.hpp"

#include <array>

#include "voice_call/media/codec.hpp"
#include "voice_call/media/rtp_packet.hpp"

namespace voice_call {

namespace {
constexpr const char* failure_prefix = "Microphone send failed: ";
}  // namespace

asio::awaitable<void> run_send_task(SendTask task) {
  using call_privacy::is_stopped;
  auto fail = [&](const std::string& text) { (void)task.errors.send(failure_prefix + text); };

  auto encoder = task.make_encoder();
  if (!encoder) {
    fail(encoder.message());
    co_return;
  }
  // The word the encoder was made under: a new word means a new encoder, so
  // no codec state built from audio before a mute change is used after it.
  call_privacy::Word encoder_word = task.control->read();
  RtpPosition next = task.start;
  std::array<std::uint8_t, max_packet_bytes> packet{};

  for (;;) {
    if (is_stopped(task.control->read())) co_return;
    // Waits on the queue itself: a stop closes it (the engine's capture
    // thread ends), and the session's abort cancels the wait.
    std::optional<call_privacy::CapturedFrame> taken = co_await task.frames();
    if (!taken) co_return;
    auto& frame = *taken;

    const call_privacy::Word word = task.control->read();
    call_privacy::apply_silencing(frame, word);
    if (word != encoder_word) {
      auto fresh = task.make_encoder();
      if (!fresh) {
        fail(fresh.message());
        co_return;
      }
      encoder = std::move(fresh);
      encoder_word = word;
    }
    auto size = (*encoder)->encode(frame.samples, packet);
    if (!size) {
      fail(size.message());
      co_return;
    }

    const call_privacy::Word after = task.control->read();
    if (is_stopped(after)) co_return;
    // A mute change while encoding: the packet may hold audio from before it.
    if (after != word) continue;
    auto bytes = build_rtp(opus_payload_type, next.sequence, next.timestamp, task.track->ssrc(),
                           std::span<const std::uint8_t>(packet.data(), *size));
    if (auto written = task.track->write_rtp(bytes); !written) {
      fail(written.message());
      co_return;
    }
    ++next.sequence;
    next.timestamp += frame_timestamp_step;
    task.counts->update([](Counts& c) { ++c.sent; });
  }
}

}  // namespace voice_call
