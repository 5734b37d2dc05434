#include "voice_call/media/receive_task.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <cmath>
#include <mutex>
#include <variant>

#include "voice_call/media/codec.hpp"
#include "voice_call/media/opus_codec.hpp"
#include "voice_call/media/sequence_tracker.hpp"

namespace voice_call {

namespace {

using namespace asio::experimental::awaitable_operators;

constexpr const char* failure_prefix = "Speaker receive failed: ";
constexpr float audible_threshold = 0.00001f;

using Clock = std::chrono::steady_clock;

struct TimedOut {};

Clock::rep stamp(Clock::time_point t) { return t.time_since_epoch().count(); }

void report(ReceiveTask& task, const std::string& text) {
  (void)task.errors.send(failure_prefix + text);
}

// Ends once no event has come for `limit` since `last_event`. One timer for
// the whole call, moved on only when it fires: a race against every packet
// would cost a coroutine, a timer and a thrown cancellation fifty times a
// second.
asio::awaitable<TimedOut> silence_watch(const std::atomic<Clock::rep>& last_event,
                                        Clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const Clock::time_point deadline =
        Clock::time_point(Clock::duration(last_event.load(std::memory_order_relaxed))) + limit;
    if (Clock::now() >= deadline) co_return TimedOut{};
    timer.expires_at(deadline);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// The call's one decoder, shared with playback's concealment of late audio:
// Opus conceals best from the state of the packets it decoded last.
struct SharedDecoder {
  std::mutex mutex;
  std::unique_ptr<OpusFrameDecoder> decoder;

  platform::Result<std::size_t> decode(std::span<const std::uint8_t> packet, std::span<float> out) {
    std::lock_guard guard(mutex);
    return decoder->decode(packet, out);
  }
  platform::Result<std::size_t> conceal(std::span<float> out) {
    std::lock_guard guard(mutex);
    return decoder->conceal(out);
  }
};

// Runs until a failure, which it reports. Stamps `last_event` on every event,
// RTP or not.
asio::awaitable<void> receive_events(ReceiveTask& task, std::atomic<Clock::rep>& last_event) {
  auto created = OpusFrameDecoder::create();
  if (!created) {
    report(task, created.message());
    co_return;
  }
  auto decoder = std::make_shared<SharedDecoder>();
  decoder->decoder = std::move(*created);
  if (task.offer_concealment) {
    task.offer_concealment([decoder](std::span<float> out) -> std::size_t {
      auto concealed = decoder->conceal(out);
      return concealed ? *concealed : 0;
    });
  }
  std::vector<float> out(max_decoded_samples);
  SequenceTracker sequence;

  for (;;) {
    auto event = co_await task.track->next_event();
    last_event.store(stamp(Clock::now()), std::memory_order_relaxed);
    if (std::holds_alternative<TrackEnded>(event)) {
      report(task, "Remote audio ended");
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
      auto concealed = decoder->conceal(std::span<float>(out.data(), frame_samples));
      if (!concealed) {
        report(task, concealed.message());
        co_return;
      }
      task.playback(std::vector<float>(out.begin(), out.begin() + *concealed));
      task.counts->update([](Counts& c) { ++c.concealed; });
    }

    auto decoded = decoder->decode(packet->payload, out);
    if (!decoded) {
      report(task, decoded.message());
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

}  // namespace

asio::awaitable<void> run_receive_task(ReceiveTask task) {
  // The two may run on different threads of the runtime.
  std::atomic<Clock::rep> last_event{stamp(Clock::now())};
  auto outcome =
      co_await (receive_events(task, last_event) || silence_watch(last_event, task.silence_limit));
  if (std::holds_alternative<TimedOut>(outcome))
    report(task, "No remote audio received for eight seconds");
}

}  // namespace voice_call
