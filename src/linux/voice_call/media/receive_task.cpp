#include "voice_call/media/receive_task.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <variant>

#include "voice_call/media/codec.hpp"
#include "voice_call/media/opus_codec.hpp"
#include "voice_call/media/sequence_tracker.hpp"

namespace voice_call {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr const char* failure_prefix = "Speaker receive failed: ";
constexpr float audible_threshold = 0.00001f;

struct TimedOut {};

asio::awaitable<TimedOut> after(std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  co_await timer.async_wait(asio::use_awaitable);
  co_return TimedOut{};
}

}  // namespace

asio::awaitable<void> run_receive_task(ReceiveTask task) {
  auto fail = [&](const std::string& text) { (void)task.errors.send(failure_prefix + text); };

  auto decoder = OpusFrameDecoder::create();
  if (!decoder) {
    fail(decoder.message());
    co_return;
  }
  std::vector<float> out(max_decoded_samples);
  SequenceTracker sequence;

  for (;;) {
    // Any event, RTP or not, restarts the wait. (The race yields one variant
    // of the track's events and TimedOut.)
    auto event = co_await (task.track->next_event() || after(task.silence_limit));
    if (std::holds_alternative<TimedOut>(event)) {
      fail("No remote audio received for eight seconds");
      co_return;
    }
    if (std::holds_alternative<TrackEnded>(event)) {
      fail("Remote audio ended");
      co_return;
    }
    auto* packet = std::get_if<RtpPacket>(&event);
    if (packet == nullptr) continue;

    const SequenceVerdict verdict = sequence.on_packet(packet->sequence);
    if (!verdict.decode) {
      task.counts->update([](Counts& c) { ++c.duplicates_or_late; });
      continue;
    }
    for (unsigned i = 0; i < verdict.conceal; ++i) {
      auto concealed = (*decoder)->conceal(std::span<float>(out.data(), frame_samples));
      if (!concealed) {
        fail(concealed.message());
        co_return;
      }
      task.playback(std::vector<float>(out.begin(), out.begin() + *concealed));
      task.counts->update([](Counts& c) { ++c.concealed; });
    }

    auto decoded = (*decoder)->decode(packet->payload, out);
    if (!decoded) {
      fail(decoded.message());
      co_return;
    }
    const std::size_t k = *decoded;
    std::uint64_t audible = 0;
    for (std::size_t i = 0; i < k; ++i)
      if (std::fabs(out[i]) > audible_threshold) ++audible;
    task.counts->update([&](Counts& c) {
      ++c.received;
      c.decoded_samples += k;
      c.nonzero_samples += audible;
    });
    task.playback(std::vector<float>(out.begin(), out.begin() + k));
  }
}

}  // namespace voice_call
