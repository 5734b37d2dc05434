/*
 * Sets up both ends of a call and drives them from a test's thread. Each peer creates its
 * connection and adds its track at construction, negotiate() then carries the offer and the answer
 * across, and a media side runs a send and a receive task on top. The two tasks share the
 * counters, the error queue and the privacy control. A media side keeps references to its peer and
 * runtime, so both must outlive it.
 */
#include "peer_harness.hpp"

#include <stdexcept>
#include <thread>

#include "media_fixtures.hpp"
#include "voice_call/media/receive_task.hpp"

namespace media_test {

using voice_call::GatheringOutcome;

TestPeer::TestPeer(platform::Runtime& runtime, const voice_call::PeerConfiguration& config)
    : handler(runtime.executor()) {
  auto created = voice_call::PeerConnection::create(config, handler);
  if (!created) throw std::runtime_error(created.message());
  connection = std::move(created.value());
  // The track is added before any offer or answer is created, so that the description can announce
  // it. A constructor has no status to return, so a failure is thrown.
  if (auto added = connection->add_track(track); !added) throw std::runtime_error(added.message());
}

namespace {

asio::awaitable<platform::Status> complete_local(TestPeer& peer,
                                                 const voice_call::SessionDescription& d) {
  if (auto set = co_await peer.connection->set_local_description(d); !set) co_return set;
  if (co_await peer.handler.wait_gathering(15s) != GatheringOutcome::complete)
    co_return platform::error("gathering did not complete");
  // Setting the description starts the gathering, so the one passed in has no candidates yet. It
  // is read back after gathering has completed, and that complete text is what the other side
  // gets.
  auto full = peer.connection->local_description();
  if (!full) co_return platform::error("no local description");
  peer.sent = *full;
  co_return platform::Status{};
}

}  // namespace

asio::awaitable<platform::Status> negotiate(TestPeer& caller, TestPeer& callee) {
  auto offer = co_await caller.connection->create_offer();
  if (!offer) co_return offer.error();
  if (auto done = co_await complete_local(caller, *offer); !done) co_return done;
  if (auto set = co_await callee.connection->set_remote_description(caller.sent); !set) co_return set;
  auto answer = co_await callee.connection->create_answer();
  if (!answer) co_return answer.error();
  if (auto done = co_await complete_local(callee, *answer); !done) co_return done;
  co_return co_await caller.connection->set_remote_description(callee.sent);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The condition is tested before the clock, so it gets at least one check even with a limit of
    // zero, and one more after the last sleep.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

voice_call::FrameSource paced_tone(double hz, std::shared_ptr<call_privacy::Control> control) {
  struct State {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::size_t frames = 0;
  };
  auto state = std::make_shared<State>();
  return [state, control, hz]() -> asio::awaitable<std::optional<call_privacy::CapturedFrame>> {
    // Due times count from the start and not from the previous frame, so delays don't add up:
    // frame 50 is due at 1000 ms even if frame 49 was late. A late source catches up at once.
    asio::steady_timer due(co_await asio::this_coro::executor,
                           state->start + state->frames * 20ms);
    co_await due.async_wait(asio::use_awaitable);
    auto samples = tone(hz, 0.5f, 960, state->frames * 960);
    ++state->frames;
    // The samples stay a tone even when muted. The control word read here, after the wait, is what
    // tells the send task how to treat the frame.
    co_return call_privacy::CapturedFrame{std::move(samples), control->read()};
  };
}

MediaSide::MediaSide(platform::Runtime& runtime, TestPeer& peer, double send_hz)
    : runtime_(runtime), peer_(peer), strand_(asio::make_strand(runtime.executor())) {
  auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
  errors_tx_ = std::move(errors_tx);
  errors_ = std::move(errors_rx);
  sending_ = asio::co_spawn(runtime.executor(),
                            voice_call::run_send_task({peer.track, counts_, errors_tx_, control_,
                                                       paced_tone(send_hz, control_)}),
                            asio::use_future);
}

void MediaSide::listen() {
  auto track = runtime_.block_on(peer_.handler.wait_track(30s));
  if (!track) throw std::runtime_error("no remote track");
  // The callback keeps its own reference to the buffer instead of capturing this, so the samples
  // live as long as the task that adds to them.
  auto heard = heard_;
  receiving_ = asio::co_spawn(
      strand_,
      voice_call::run_receive_task({[heard](std::vector<float> samples) {
                                      std::lock_guard guard(heard->lock);
                                      heard->samples.insert(heard->samples.end(), samples.begin(),
                                                            samples.end());
                                      return true;
                                    },
                                    errors_tx_, counts_, std::move(track)}),
      asio::bind_cancellation_slot(abort_.slot(), asio::use_future));
}

MediaSide::~MediaSide() {
  // The send task has no cancellation slot, so stopping the control is what lets the wait for it
  // below finish.
  control_->stop();
  std::promise<void> emitted;
  // The signal may be used only on the strand the receive task runs on. The promise holds the
  // destructor back until the emit is done, since both it and the signal would otherwise be gone
  // too early.
  asio::post(strand_, [this, &emitted] {
    abort_.emit(asio::cancellation_type::terminal);
    emitted.set_value();
  });
  emitted.get_future().wait();
  if (sending_.valid()) sending_.wait();
  // wait() and not get(): an aborted task leaves its exception in the future, and rethrowing it
  // from a destructor would end the process. The future is not valid if listen() never ran.
  if (receiving_.valid()) receiving_.wait();
}

std::vector<float> MediaSide::heard(std::size_t from) const {
  std::lock_guard guard(heard_->lock);
  if (from >= heard_->samples.size()) return {};
  return std::vector<float>(heard_->samples.begin() + static_cast<std::ptrdiff_t>(from),
                            heard_->samples.end());
}

std::size_t MediaSide::heard_size() const {
  std::lock_guard guard(heard_->lock);
  return heard_->samples.size();
}

std::vector<std::string> MediaSide::errors() { return drain(errors_); }

bool MediaSide::receive_ended(std::chrono::milliseconds limit) {
  // Needs an earlier listen(), as a future without a task must not be waited on. Waiting doesn't
  // use up the result, so the destructor can wait again.
  return receiving_.wait_for(limit) == std::future_status::ready;
}

}  // namespace media_test
