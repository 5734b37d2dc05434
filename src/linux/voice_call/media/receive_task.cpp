#include "voice_call/media/receive_task.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <variant>

#include "voice_call/media/jitter/packet_inbox.hpp"
#include "voice_call/media/jitter/playout.hpp"
#include "voice_call/media/opus_codec.hpp"

namespace voice_call {

namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr const char* failure_prefix = "Speaker receive failed: ";
constexpr auto own_frame_time = 20ms;

using Clock = std::chrono::steady_clock;

struct TimedOut {};

Clock::rep stamp(Clock::time_point t) { return t.time_since_epoch().count(); }

void report(platform::Sender<std::string>& errors, const std::string& text) {
  (void)errors.send(failure_prefix + text);
}

// The task's packets on one side, the player's turns on the other. Only the
// player touches the playout and the decoder, so neither needs a lock.
struct Reception {
  Reception(std::unique_ptr<OpusFrameDecoder> opus, std::shared_ptr<CountsCell> counts,
            platform::Sender<std::string> errors)
      : decoder(std::move(opus)), playout(*decoder), counts(std::move(counts)), errors(std::move(errors)) {}

  // Player: the audio of the next turn into `out`.
  std::size_t take(std::span<float> out, Clock::time_point now) {
    if (failed.load(std::memory_order_acquire)) return 0;
    while (const jitter::InboxPacket* p = inbox.pop())
      (void)playout.insert(p->sequence, p->timestamp, p->payload(), p->arrival);
    auto turn = playout.next(now);
    const jitter::Tally tally = playout.take_tally();
    if (tally.decoded + tally.concealed + tally.duplicates_or_late > 0) {
      counts->update([&](Counts& c) {
        c.received += tally.decoded;
        c.decoded_samples += tally.decoded_samples;
        c.nonzero_samples += tally.audible_samples;
        c.concealed += tally.concealed;
        c.duplicates_or_late += tally.duplicates_or_late;
      });
    }
    if (!turn) {
      failed.store(true, std::memory_order_release);
      report(errors, turn.message());
      return 0;
    }
    const std::size_t n = std::min(turn->size(), out.size());
    std::copy_n(turn->begin(), n, out.begin());
    return n;
  }

  jitter::PacketInbox inbox;
  std::atomic<bool> failed{false};
  std::unique_ptr<OpusFrameDecoder> decoder;
  jitter::Playout playout;
  std::shared_ptr<CountsCell> counts;
  platform::Sender<std::string> errors;
};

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

// With no device: a turn every 20 ms, on a schedule that does not drift.
asio::awaitable<void> play_out(std::shared_ptr<Reception> reception, ReceiveTask& task) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::vector<float> out(max_pull_samples);
  for (auto due = Clock::now();; due += own_frame_time) {
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
    const std::size_t n = reception->take(out, task.clock());
    if (n > 0) (void)task.playback(std::vector<float>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

// Runs until a failure, which it (or the player) reports. Stamps
// `last_event` on every event, RTP or not.
asio::awaitable<void> receive_events(ReceiveTask& task, std::shared_ptr<Reception> reception,
                                     std::atomic<Clock::rep>& last_event) {
  for (;;) {
    auto event = co_await task.track->next_event();
    last_event.store(stamp(Clock::now()), std::memory_order_relaxed);
    if (reception->failed.load(std::memory_order_acquire)) co_return;
    if (std::holds_alternative<TrackEnded>(event)) {
      report(task.errors, "Remote audio ended");
      co_return;
    }
    auto* packet = std::get_if<RtpPacket>(&event);
    if (packet == nullptr) continue;
    if (!reception->inbox.push(packet->sequence, packet->timestamp, packet->payload, task.clock()))
      task.counts->update([](Counts& c) { ++c.duplicates_or_late; });  // it can never be played
  }
}

}  // namespace

asio::awaitable<void> run_receive_task(ReceiveTask task) {
  auto created = OpusFrameDecoder::create();
  if (!created) {
    report(task.errors, created.message());
    co_return;
  }
  auto reception = std::make_shared<Reception>(std::move(*created), task.counts, task.errors);
  const bool device_takes = static_cast<bool>(task.offer_frames);
  if (device_takes) {
    task.offer_frames([reception, clock = task.clock](std::span<float> out) {
      return reception->take(out, clock());
    });
  }
  // The two may run on different threads of the runtime.
  std::atomic<Clock::rep> last_event{stamp(Clock::now())};
  std::variant<std::monostate, TimedOut> outcome;
  if (device_takes) {
    outcome = co_await (receive_events(task, reception, last_event) ||
                        silence_watch(last_event, task.silence_limit));
  } else {
    auto own = co_await (receive_events(task, reception, last_event) ||
                         silence_watch(last_event, task.silence_limit) || play_out(reception, task));
    if (own.index() == 1) outcome = TimedOut{};
  }
  // A decoder failure on the player's side was reported there already.
  if (std::holds_alternative<TimedOut>(outcome) && !reception->failed.load(std::memory_order_acquire))
    report(task.errors, "No remote audio received for eight seconds");
}

}  // namespace voice_call
