#include "voice_call/session/session.hpp"

#include <exception>

#include "call_privacy/supervise.hpp"
#include "platform/flags.hpp"
#include "platform/wakeup.hpp"
#include "voice_call/call_messages.hpp"
#include "voice_call/session/audio_start.hpp"
#include "voice_call/session/call_body.hpp"
#include "voice_call/session/call_mute.hpp"
#include "voice_call/session/diagnostics.hpp"

namespace voice_call {

namespace {

using platform::json;

enum class Ending { hangup, quit };

// The commands that arrived since the last slice, all of them, in order.
// Mute acts on the call and the View; whatever else would start something
// new is consumed without effect.
class CommandCheck {
 public:
  CommandCheck(CommandReceiver& commands, View& view, CallMute& mute)
      : commands_(commands), view_(view), mute_(mute) {}

  std::optional<Ending> operator()() {
    for (;;) {
      if (platform::quitting()) return Ending::quit;
      auto polled = commands_.get().try_receive();
      if (std::holds_alternative<platform::Empty>(polled)) return std::nullopt;
      if (std::holds_alternative<platform::Closed>(polled)) return Ending::quit;
      const Command& command = std::get<Command>(polled);
      if (std::holds_alternative<Hangup>(command)) return Ending::hangup;
      if (std::holds_alternative<Quit>(command)) return Ending::quit;
      if (auto* mute = std::get_if<Mute>(&command)) {
        mute_.get().set(mute->muted);
        view_.get().update([&](ViewFields& f) { f.muted = mute->muted; });
      }
    }
  }

 private:
  std::reference_wrapper<CommandReceiver> commands_;
  std::reference_wrapper<View> view_;
  std::reference_wrapper<CallMute> mute_;
};

// The call identifier of an answered call: its record's "id", if it is text.
std::optional<std::string> text_id(const std::optional<json>& incoming) {
  if (!incoming) return std::nullopt;
  json id = record_id(*incoming);
  if (!id.is_string()) return std::nullopt;
  return id.get<std::string>();
}

}  // namespace

asio::awaitable<platform::Result<bool>> session(SessionContext& context,
                                                std::optional<json> incoming, std::string peer,
                                                std::unique_ptr<Preparation> prepared) {
  show(context.view, preparing_text, true, false, peer);
  auto control = call_privacy::Control::create();
  CallMute mute(control, context.view.snapshot().muted);
  if (auto engine = build_media_engine(); !engine) {
    if (prepared) co_await prepared->close(connection_close_limit);
    co_return engine.error();
  }

  auto executor = co_await asio::this_coro::executor;
  if (!prepared) {
    prepared = incoming ? Preparation::answer(*incoming, context.configuration, executor)
                        : Preparation::offer(context.configuration, executor);
  }
  AudioStart audio_start(context.runtime, executor);
  CallSetup setup{std::move(incoming), peer, context.signaling, context.view, control, mute,
                  *prepared, audio_start};
  CallOutcome outcome;
  outcome.call_id = text_id(setup.incoming);

  // The body's result, or how the supervision loop ended it.
  std::optional<Ending> ending;
  platform::Status body_result;
  try {
    // The check looks only at the command channel and the quit flag, and
    // every way of quitting also sends Quit or closes the channel: a signal
    // on each arrival tells it all it needs.
    auto arrival = std::make_shared<platform::Wakeup>(executor);
    platform::Watch<Command> watching(context.commands, [arrival] { arrival->signal(); });
    auto supervised = co_await call_privacy::supervise(
        control, call_body(setup, outcome), CommandCheck(context.commands, context.view, mute),
        arrival);
    if (supervised.index() == 0) ending = std::get<0>(supervised);
    else body_result = std::move(std::get<1>(supervised));
  } catch (const std::exception& e) {
    body_result = fail(e.what());
  }

  control->stop();
  // An engine start still on the blocking pool returns before anything
  // else goes; the engine it gives is stopped at once.
  co_await audio_start.settle();
  std::optional<std::string> error;
  if (ending) {
    outcome.end_reason = *ending == Ending::hangup ? exit_hangup_command : exit_quit_command;
  } else if (!body_result) {
    outcome.end_reason = exit_local_error;
    error = body_result.message();
  }

  if (outcome.call_id) {
    write_call_exit(*outcome.call_id, outcome.end_reason, error,
                    std::string(state_name(prepared->handler().state())));
  }
  co_await prepared->close(connection_close_limit);
  if (outcome.call_id) {
    json body = call_id_body(*outcome.call_id);
    auto hung_up = co_await context.signaling.send(route_hangup, std::move(body));
    (void)hung_up;  // the service ends stale calls on later polls anyway
  }
  if (error) co_return fail(std::move(*error));
  context.view.update([&](ViewFields& f) {
    if (!f.active) return;
    f.status = ended_text;
    f.active = false;
    f.incoming = false;
    f.caller = peer;
  });
  co_return ending == Ending::quit;
}

}  // namespace voice_call
