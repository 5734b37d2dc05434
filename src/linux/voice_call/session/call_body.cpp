#include "voice_call/session/call_body.hpp"

#include <algorithm>
#include <utility>

#include "voice_audio/engine/audio.hpp"
#include "voice_call/call_messages.hpp"
#include "voice_call/media/receive_task.hpp"
#include "voice_call/media/send_task.hpp"
#include "voice_call/media/session_description.hpp"
#include "voice_call/session/diagnostics.hpp"
#include "voice_call/session/tasks.hpp"

namespace voice_call {

namespace {

using Clock = std::chrono::steady_clock;
using platform::json;

// Everything the body owns once the service has taken the offer or answer.
// Members are released in reverse order: the error queue and the counters
// record first, then the media tasks, then the audio engine.
struct BodyState {
  explicit BodyState(Clock::time_point start)
      : last_poll(start - 1s), last_good_poll(start), connection_start(start) {}

  std::optional<voice_audio::Audio> audio;
  Tasks tasks;
  std::shared_ptr<CountsCell> counts = std::make_shared<CountsCell>();
  std::optional<Diagnostic> diagnostic;
  platform::Sender<std::string> errors_in;
  platform::Receiver<std::string> errors;

  bool answer_applied = false;
  bool receiving = false;
  bool connected_reported = false;
  Clock::time_point last_poll, last_good_poll, connection_start;
};

// Offer or answer, set as the local description.
asio::awaitable<platform::Status> describe(CallSetup& setup, PeerConnection& connection) {
  if (!setup.incoming) {
    auto offer = co_await connection.create_offer();
    if (!offer) co_return offer.error();
    co_return co_await connection.set_local_description(*offer);
  }
  auto offer_text = setup.incoming->find("offer");
  if (offer_text == setup.incoming->end() || !offer_text->is_string())
    co_return fail(offer_missing_text);
  // Read as the caller's side reads the answer, with the same sentences.
  auto offer_object = parse_description(offer_text->get_ref<const std::string&>());
  if (!offer_object) co_return offer_object.error();
  auto offer = parse_description(*offer_object);
  if (!offer) co_return offer.error();
  if (auto set = co_await connection.set_remote_description(*offer); !set) co_return set;
  auto answer = co_await connection.create_answer();
  if (!answer) co_return answer.error();
  co_return co_await connection.set_local_description(*answer);
}

// The complete local description, once gathering has finished.
asio::awaitable<platform::Result<SessionDescription>> gathered(CallSetup& setup,
                                                               PeerConnection& connection) {
  switch (co_await setup.handler.wait_gathering(gathering_limit)) {
    case GatheringOutcome::complete: break;
    case GatheringOutcome::timed_out: co_return fail(gathering_timeout_text);
    case GatheringOutcome::stopped: co_return fail(gathering_stopped_text);
  }
  auto local = connection.local_description();
  if (!local) co_return fail(local_description_missing_text);
  co_return std::move(*local);
}

// "/v2/call" (learning the call identifier) or "/v2/answer".
asio::awaitable<platform::Status> offer_or_answer(CallSetup& setup, CallOutcome& outcome,
                                                  const SessionDescription& local) {
  if (!setup.incoming) {
    json body = call_body(setup.peer, to_json(local));
    auto sent = co_await setup.signaling.send(route_call, std::move(body));
    if (!sent) co_return sent.error();
    auto id = read_call_id(*sent);
    if (!id) co_return id.error();
    outcome.call_id = std::move(*id);
    show(setup.view, ringing_text, true, false, setup.peer);
    co_return platform::Status{};
  }
  json body = answer_body(record_id(*setup.incoming), to_json(local));
  auto sent = co_await setup.signaling.send(route_answer, std::move(body));
  // Without an identifier nothing about the call can be recorded or ended
  // at the service, whatever it answered.
  if (!outcome.call_id) co_return fail(unidentified_call_text);
  if (!sent) co_return sent.error();
  co_return platform::Status{};
}

// Starts the audio engine off the runtime, then the send task on its frames.
asio::awaitable<platform::Status> start_audio(CallSetup& setup, BodyState& state) {
  auto executor = co_await asio::this_coro::executor;
  auto start = [control = setup.control, executor] {
    return voice_audio::Audio::start_controlled(control, executor);
  };
  auto started = co_await setup.runtime.run_blocking(std::move(start));
  if (!started) co_return started.error();
  state.audio.emplace(std::move(*started));
  state.audio->watch_error([changed = setup.changed] { changed->signal(); });

  auto capture = std::make_shared<voice_audio::CaptureReceiver>(std::move(*state.audio->take_capture()));
  SendTask send{setup.track, state.counts, state.errors_in, setup.control,
                [capture] { return capture->receive(); }};
  state.tasks.spawn(executor, run_send_task(std::move(send)));
  co_return platform::Status{};
}

// The receive task on the remote track, once one has arrived.
asio::awaitable<void> start_receiving(CallSetup& setup, BodyState& state) {
  auto track = co_await setup.handler.wait_track(track_wait);
  if (!track) co_return;
  auto executor = co_await asio::this_coro::executor;
  auto playback = std::make_shared<voice_audio::PlaybackSender>(state.audio->playback());
  ReceiveTask receive{
      [playback](std::vector<float> samples) { return playback->try_send(std::move(samples)); },
      state.errors_in, state.counts, std::move(track),
      [playback](voice_audio::Concealer conceal) { playback->set_concealer(std::move(conceal)); }};
  state.tasks.spawn(executor, run_receive_task(std::move(receive)));
  state.receiving = true;
}

// What a poll during the call decided.
enum class PollVerdict { carry_on, final_state };

asio::awaitable<platform::Result<PollVerdict>> poll_call(CallSetup& setup, CallOutcome& outcome,
                                                    BodyState& state) {
  auto polled = co_await setup.signaling.send(route_poll, json::object());
  const auto now = Clock::now();
  if (!polled) {
    if (now - state.last_good_poll >= signaling_tolerance)
      co_return fail(signaling_disconnected_prefix + polled.message());
    co_return PollVerdict::carry_on;
  }
  state.last_good_poll = now;

  auto read = read_call_poll(*polled, *outcome.call_id, !state.answer_applied);
  if (std::holds_alternative<running::Gone>(read)) co_return fail(call_gone_text);
  if (auto* final_state = std::get_if<running::Final>(&read)) {
    outcome.end_reason = exit_server_terminal;
    write_call_result(*outcome.call_id, final_state->state, final_state->reason);
    show(setup.view, final_state->status, false, false, setup.peer);
    co_return PollVerdict::final_state;
  }

  auto& active = std::get<running::Active>(read);
  if (active.error) co_return fail(*active.error);
  if (active.answer) {
    auto answer = parse_description(*active.answer);
    if (!answer) co_return answer.error();
    if (auto applied = co_await outcome.connection->set_remote_description(*answer); !applied)
      co_return applied.error();
    state.answer_applied = true;
    show(setup.view, connecting_text, true, false, setup.peer);
    state.connection_start = Clock::now();
  }
  if (state.audio && !state.connected_reported) {
    json body = call_id_body(*outcome.call_id);
    auto reported = co_await setup.signaling.send(route_connected, std::move(body));
    if (!reported) co_return reported.error();
    state.connected_reported = true;
  }
  if (active.state == "connected") show(setup.view, connected_text, true, false, setup.peer);
  co_return PollVerdict::carry_on;
}

}  // namespace

asio::awaitable<platform::Status> call_body(CallSetup& setup, CallOutcome& outcome) {
  {
    auto created = PeerConnection::create(setup.configuration, setup.handler);
    if (!created) co_return created.error();
    outcome.connection = std::move(*created);
  }
  PeerConnection& connection = *outcome.connection;
  if (auto added = connection.add_track(setup.track); !added) co_return added;
  if (auto described = co_await describe(setup, connection); !described) co_return described;
  auto local = co_await gathered(setup, connection);
  if (!local) co_return local.error();
  if (auto sent = co_await offer_or_answer(setup, outcome, *local); !sent) co_return sent;

  BodyState state(Clock::now());
  state.answer_applied = setup.incoming.has_value();
  state.diagnostic.emplace(*outcome.call_id, state.counts);
  {
    auto [errors_in, errors] = platform::make_channel<std::string>();
    state.errors_in = std::move(errors_in);
    state.errors = std::move(errors);
  }
  platform::Watch<std::string> failures_watch(state.errors,
                                              [changed = setup.changed] { changed->signal(); });

  for (;;) {
    if (auto text = state.errors.try_receive(); auto* failure = std::get_if<std::string>(&text))
      co_return fail(std::move(*failure));
    if (state.audio) {
      if (auto stopped = state.audio->error()) co_return fail(std::move(*stopped));
    }
    const PeerState peer = setup.handler.state();
    if (peer == PeerState::Disconnected || peer == PeerState::Failed || peer == PeerState::Closed)
      co_return fail(peer_disconnected_text);
    if (peer == PeerState::Connected && !state.audio) {
      // No audio either way until the peer proved it is the one described.
      if (auto verified = connection.verify_remote_certificate(); !verified)
        co_return fail(verified.message());
      if (auto started = co_await start_audio(setup, state); !started) co_return started;
    }
    if (state.audio && !state.receiving) co_await start_receiving(setup, state);

    if (Clock::now() - state.last_poll > call_poll_interval) {
      state.last_poll = Clock::now();
      auto verdict = co_await poll_call(setup, outcome, state);
      if (!verdict) co_return verdict.error();
      if (*verdict == PollVerdict::final_state) break;
    }
    if (!state.audio && Clock::now() - state.connection_start > connection_limit)
      co_return fail(connection_timeout_text);
    // Until something the pass looks at changes, or time alone would make a
    // difference: the next poll, the connection limit, a track still due.
    auto next = std::min(state.last_poll + call_poll_interval, Clock::now() + body_unsignalled_limit);
    if (!state.audio) next = std::min(next, state.connection_start + connection_limit);
    if (state.audio && !state.receiving) next = std::min(next, Clock::now() + body_pass_sleep);
    co_await setup.changed->wait_until(next);
  }

  // Ended by the service: the tasks and the engine go first, so that the
  // counters record holds the final counts.
  state.tasks.abort();
  state.audio.reset();
  state.diagnostic.reset();
  co_return platform::Status{};
}

}  // namespace voice_call
