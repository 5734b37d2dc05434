#include "voice_call/session/call_body.hpp"

#include <utility>

#include "voice_call/call_messages.hpp"
#include "voice_call/media/receive_task.hpp"
#include "voice_call/media/send_task.hpp"
#include "voice_call/session/diagnostics.hpp"
#include "voice_call/session/tasks.hpp"

namespace voice_call {

namespace {

using platform::json;

// What the body owns once it runs. Members are released in reverse order:
// the error queue and the counters record first, then the media tasks, then
// the audio engine.
struct BodyMedia {
  std::optional<voice_audio::Audio> audio;
  Tasks tasks;
  std::shared_ptr<CountsCell> counts = std::make_shared<CountsCell>();
  std::optional<Diagnostic> diagnostic;
  platform::Sender<std::string> errors_in;
  platform::Receiver<std::string> errors;
  std::shared_ptr<RemoteTrack> track;  // taken for the receive task
};

class Body {
 public:
  Body(CallSetup& setup, CallOutcome& outcome, asio::any_io_executor executor)
      : setup_(setup),
        outcome_(outcome),
        executor_(std::move(executor)),
        state_(setup.incoming ? CallState::incoming(setup.peer, record_id(*setup.incoming))
                              : CallState::outgoing(setup.peer)) {
    auto [errors_in, errors] = platform::make_channel<std::string>();
    media_.errors_in = std::move(errors_in);
    media_.errors = std::move(errors);
  }

  asio::awaitable<platform::Status> run() {
    platform::Watch<std::string> failures(media_.errors,
                                          [changed = changed()] { changed->signal(); });
    // Events are made before they are fed, never inside a co_await
    // expression: g++ 12 mishandles some temporaries there (a call died of
    // an invalid free).
    platform::Result<SessionDescription> local = co_await setup_.preparation.ready();
    CallEvent prepared = call_event::Prepared{std::move(local)};
    co_await feed(std::move(prepared));
    while (!ending()) {
      co_await pass();
      if (ending()) break;
      auto wake = CallClock::now() + body_unsignalled_limit;
      if (auto deadline = next_deadline(state_)) wake = std::min(wake, *deadline);
      co_await changed()->wait_until(wake);
    }
    if (state_.result) {
      // Ended by the service: the tasks and the engine go first, so that the
      // counters record holds the final counts.
      media_.tasks.abort();
      media_.audio.reset();
      media_.diagnostic.reset();
    }
    co_return state_.result;
  }

 private:
  bool ending() const { return state_.phase == CallPhase::ending; }
  const std::shared_ptr<platform::Wakeup>& changed() const { return setup_.preparation.changed(); }
  PeerConnection& connection() const { return *setup_.preparation.connection(); }

  // One look at everything that can have changed, in this order: the media
  // tasks' and the engine's failures, the connection, the engine's start,
  // a remote track, and last the time (a poll due, then the limits).
  asio::awaitable<void> pass() {
    std::vector<CallEvent> seen;
    if (auto text = media_.errors.try_receive(); auto* failure = std::get_if<std::string>(&text))
      seen.emplace_back(call_event::MediaFailed{std::move(*failure)});
    if (media_.audio) {
      if (auto stopped = media_.audio->error()) seen.emplace_back(call_event::AudioStopped{*stopped});
    }
    seen.emplace_back(call_event::PeerSeen{setup_.preparation.handler().state()});
    if (auto started = setup_.audio_start.take()) {
      platform::Status status;
      if (*started) {
        media_.audio.emplace(std::move(**started));
        media_.audio->watch_error([changed = changed()] { changed->signal(); });
      } else {
        status = started->error();
      }
      seen.emplace_back(call_event::AudioStarted{std::move(status)});
    }
    for (CallEvent& event : seen) {
      if (ending()) co_return;
      co_await feed(std::move(event));
    }
    if (wants_track(state_)) {
      std::shared_ptr<RemoteTrack> track = co_await setup_.preparation.handler().wait_track(0ms);
      if (track) {
        media_.track = std::move(track);
        CallEvent arrived = call_event::TrackArrived{};
        co_await feed(std::move(arrived));
      }
    }
    // After a poll the time is looked at again, for the limits.
    while (!ending()) {
      CallEvent tick = call_event::Tick{};
      const std::size_t asked = co_await feed(std::move(tick));
      if (asked == 0) break;
    }
  }

  // Steps with `event`, then carries out what it asked, in order; the result
  // of an action is stepped with before the next action runs. Once a result
  // has ended the call, the actions that were still to come are dropped.
  // The number of actions asked for.
  asio::awaitable<std::size_t> feed(CallEvent event) {
    auto actions = step(state_, event, CallClock::now());
    outcome_.call_id = state_.call_id;
    outcome_.end_reason = state_.end_reason;
    const bool ended_here = ending();
    for (const CallAction& action : actions) {
      if (ending() && !ended_here) break;
      std::optional<CallEvent> result = co_await perform(action);
      if (!result) continue;
      CallEvent next = std::move(*result);
      co_await feed(std::move(next));
    }
    co_return actions.size();
  }

  asio::awaitable<std::optional<CallEvent>> perform(const CallAction& action) {
    using namespace call_action;
    if (auto* send = std::get_if<Send>(&action)) {
      std::string route = send->route;
      json body = send->body;
      platform::Result<json> response = co_await setup_.signaling.send(route, std::move(body));
      co_return call_event::Replied{std::move(route), std::move(response)};
    }
    if (auto* apply = std::get_if<ApplyAnswer>(&action)) {
      SessionDescription answer = apply->answer;
      platform::Status applied = co_await connection().set_remote_description(answer);
      co_return call_event::AnswerApplied{std::move(applied)};
    }
    if (std::holds_alternative<ReleaseCandidates>(action))
      co_return call_event::CandidatesReleased{setup_.preparation.release_candidates()};
    if (std::holds_alternative<VerifyPeer>(action))
      co_return call_event::PeerVerified{connection().verify_remote_certificate()};
    if (std::holds_alternative<StartAudio>(action)) {
      setup_.audio_start.begin(setup_.control, executor_, changed());
    } else if (std::holds_alternative<StartSending>(action)) {
      start_sending();
    } else if (std::holds_alternative<StartReceiving>(action)) {
      start_receiving();
    } else if (auto* shown = std::get_if<Show>(&action)) {
      show(setup_.view, shown->status, shown->active, false, setup_.peer);
    } else if (std::holds_alternative<OpenDiagnostic>(action)) {
      media_.diagnostic.emplace(*state_.call_id, media_.counts);
    } else if (auto* result = std::get_if<RecordResult>(&action)) {
      write_call_result(*state_.call_id, result->state, result->reason);
    }
    co_return std::nullopt;
  }

  // The send task on the engine's frames, once the peer is verified.
  void start_sending() {
    setup_.mute.lift_hold();
    auto capture =
        std::make_shared<voice_audio::CaptureReceiver>(std::move(*media_.audio->take_capture()));
    // Frames captured while the call connected waited in the queue; they are
    // silenced by the hold's end anyway, and would only delay what follows.
    while (std::holds_alternative<call_privacy::CapturedFrame>(capture->try_receive())) {
    }
    SendTask send{setup_.preparation.track(), media_.counts, media_.errors_in, setup_.control,
                  [capture] { return capture->receive(); }};
    media_.tasks.spawn(executor_, run_send_task(std::move(send)));
  }

  // The receive task on the remote track just taken.
  void start_receiving() {
    auto playback = std::make_shared<voice_audio::PlaybackSender>(media_.audio->playback());
    ReceiveTask receive{
        [playback](std::vector<float> samples) { return playback->try_send(std::move(samples)); },
        media_.errors_in, media_.counts, std::move(media_.track),
        [playback](voice_audio::Concealer conceal) { playback->set_concealer(std::move(conceal)); }};
    media_.tasks.spawn(executor_, run_receive_task(std::move(receive)));
  }

  CallSetup& setup_;
  CallOutcome& outcome_;
  asio::any_io_executor executor_;
  CallState state_;
  BodyMedia media_;
};

}  // namespace

asio::awaitable<platform::Status> call_body(CallSetup& setup, CallOutcome& outcome) {
  Body body(setup, outcome, co_await asio::this_coro::executor);
  co_return co_await body.run();
}

}  // namespace voice_call
