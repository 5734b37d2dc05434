/*
 * Runs the worker between sessions: each poll is read into one outcome, which sets up, refreshes
 * or clears the ringing call, or sends a decline or hang-up. The ringing call has one owner,
 * ringing_, and the paths that end it move it out before they await, so whatever looks during the
 * await finds nothing ringing. Answering hands the record and its prepared answer to a session;
 * placing a call drops them first.
 */
#include "voice_call/idle/idle_calls.hpp"

#include <algorithm>

#include "platform/flags.hpp"
#include "voice_call/call_messages.hpp"
#include "voice_call/session/session.hpp"

namespace voice_call {

using platform::json;

IdleCalls::IdleCalls(IdleContext context) : context_(std::move(context)) {}

IdleCalls::~IdleCalls() = default;

asio::awaitable<void> IdleCalls::poll(View& view) {
  auto response = co_await context_.signaling.send(route_poll, json::object());
  // Checked before the response is looked at, so a request cut short by quitting is not shown as a
  // signaling failure.
  if (platform::quitting()) co_return;  // shutting down: the answer no longer matters
  if (!response) {
    const std::string status = unavailable_prefix + response.message() + unavailable_hint;
    view.update([&](ViewFields& f) {
      f.online = false;
      f.status = status;
      f.active = f.incoming = false;
      f.caller.clear();
    });
    // Every status is written on the worker's thread, so nothing comes between.
    replaceable_ = view.status_changes();
    co_await drop_ringing();
    co_return;
  }
  const json& result = *response;
  view.update([](ViewFields& f) { f.online = true; });
  if (auto synced = context_.sync_contacts(result); !synced) {
    const std::string status = contact_update_prefix + synced.message() + contact_update_hint;
    view.update([&](ViewFields& f) { f.status = status; });
  }

  // The contacts are fetched after the sync above, so a caller is judged by the list that this
  // same response left behind.
  auto outcome = read_idle_poll(result, context_.installation_id, context_.contacts());
  if (std::holds_alternative<idle::NoCall>(outcome)) {
    if (ringing_) {
      show(view, call_gone_status);
      co_await drop_ringing();
    } else if (replaceable_ && *replaceable_ == view.status_changes()) {
      // Equal counts prove that no other status was written since. If the count was 7 after the
      // unavailable text and is still 7, the ready text replaces it; at 8 the newer status stays.
      view.update([](ViewFields& f) { f.status = ready_text; });
      replaceable_.reset();
    }
  } else if (auto* incoming = std::get_if<idle::Incoming>(&outcome)) {
    co_await ring(view, std::move(incoming->record), std::move(incoming->caller));
  } else if (auto* stranger = std::get_if<idle::DeclineStranger>(&outcome)) {
    json body = call_id_body(stranger->id);
    (void)co_await context_.signaling.send(route_decline, std::move(body));
  } else if (auto* stale = std::get_if<idle::HangupStale>(&outcome)) {
    json body = call_id_body(stale->id);
    (void)co_await context_.signaling.send(route_hangup, std::move(body));
  }
}

// Shown on every poll while it rings. A call seen for the first time gets
// its answer made at once, so that answering it has only to post it.
asio::awaitable<void> IdleCalls::ring(View& view, json record, std::string caller) {
  view.update([&](ViewFields& f) {
    f.status = incoming_text;
    f.incoming = true;
    f.active = false;
    f.caller = caller;
  });
  // The same call seen again keeps its prepared answer, and only the record and caller are
  // refreshed.
  if (ringing_ && ringing_->answer->prepares(record)) {
    ringing_->record = std::move(record);
    ringing_->caller = std::move(caller);
    co_return;
  }
  co_await drop_ringing();
  auto executor = co_await asio::this_coro::executor;
  // The answer is made from the record before the next line moves the record into ringing_.
  auto answer = Preparation::answer(record, context_.configuration, executor);
  ringing_ = std::make_unique<Ringing>(Ringing{std::move(record), std::move(caller), std::move(answer)});
}

asio::awaitable<void> IdleCalls::drop_ringing() {
  if (!ringing_) co_return;
  auto dropped = std::move(ringing_);
  co_await dropped->answer->close(connection_close_limit);
}

asio::awaitable<void> IdleCalls::decline(View& view) {
  if (!ringing_) co_return;
  auto declined = std::move(ringing_);
  // The service is told before the connection is closed, and the result is ignored: the call is
  // dropped here even if the request fails.
  json body = call_id_body(record_id(declined->record));
  (void)co_await context_.signaling.send(route_decline, std::move(body));
  show(view, declined_status);
  co_await declined->answer->close(connection_close_limit);
}

asio::awaitable<After> IdleCalls::call(View& view, const Call& command) {
  // Checked before anything is dropped, so an unknown peer leaves a ringing call untouched.
  if (!is_contact(command.peer)) {
    show(view, choose_contact_text);
    co_return After::next_pass;
  }
  co_await drop_ringing();
  co_return co_await run_session(view, std::nullopt, command.peer, nullptr);
}

asio::awaitable<After> IdleCalls::answer(View& view) {
  if (!ringing_) co_return After::poll_step;
  auto answered = std::move(ringing_);
  // The contact may have been removed since the poll that listed the call. The prepared answer is
  // then closed and no session starts.
  if (!is_contact(answered->caller)) {
    co_await answered->answer->close(connection_close_limit);
    co_return After::next_pass;
  }
  co_return co_await run_session(view, std::move(answered->record), std::move(answered->caller),
                                 std::move(answered->answer));
}

asio::awaitable<void> IdleCalls::stop() { co_await drop_ringing(); }

bool IdleCalls::is_contact(const std::string& peer) const {
  auto list = context_.contacts();
  return std::find(list.begin(), list.end(), peer) != list.end();
}

// Runs a call session to its end; its result decides what the worker does next.
asio::awaitable<After> IdleCalls::run_session(View& view, std::optional<json> incoming,
                                              std::string peer,
                                              std::unique_ptr<Preparation> prepared) {
  // The context lives in this coroutine's frame and so outlasts the awaited session.
  SessionContext context{context_.call_signaling, context_.commands, view, context_.runtime,
                         context_.configuration};
  auto ended = co_await session(context, std::move(incoming), std::move(peer), std::move(prepared));
  if (!ended) {
    show(view, "Failed: " + ended.message());
    co_return After::poll_step;
  }
  // A true result stops the worker; false, like a failure, sends it back to polling.
  co_return *ended ? After::stop : After::poll_step;
}

}  // namespace voice_call
