#include "linux_main/worker_services.hpp"

#include <algorithm>
#include <optional>

#include <asio/experimental/awaitable_operators.hpp>

#include "microphone_test/microphone_test.hpp"
#include "pairing/contacts_cache.hpp"
#include "platform/flags.hpp"
#include "voice_call/call_messages.hpp"
#include "voice_call/media/peer_configuration.hpp"
#include "voice_call/session/session.hpp"
#include "voice_identity/identity.hpp"

namespace linux_main {

using namespace voice_call;
using namespace asio::experimental::awaitable_operators;
using platform::json;

inline constexpr const char* choose_contact_text = "Choose a saved contact.";
inline constexpr const char* incoming_text = "Incoming call \xe2\x80\x94 Answer or Decline";
inline constexpr const char* call_gone_status = "Call ended or unanswered";
inline constexpr const char* declined_status = "Declined";
inline constexpr const char* unavailable_prefix = "Signaling unavailable: ";
inline constexpr const char* unavailable_hint = ". Quorbit keeps trying to reconnect.";

namespace {

// Resolves once shutdown has begun, so that a request in flight can be
// abandoned instead of holding up the end of the process.
asio::awaitable<void> until_quitting() {
  while (!platform::quitting()) co_await platform::sleep_for(20ms);
}

bool is_contact(const std::string& peer) {
  auto list = pairing::contacts();
  return std::find(list.begin(), list.end(), peer) != list.end();
}

// A call's requests, signed with this thread's identity. Unlike the idle
// worker's, they are not given up when the process starts quitting: the
// session's closing "/v2/hangup" must still reach the service.
class IdentitySignaling final : public CallSignaling {
 public:
  explicit IdentitySignaling(const voice_identity::Identity& identity) : identity_(identity) {}
  asio::awaitable<platform::Result<json>> send(std::string route, json body) override {
    co_return co_await identity_.send(std::move(route), std::move(body));
  }

 private:
  const voice_identity::Identity& identity_;
};

class DesktopServices final : public WorkerServices {
 public:
  DesktopServices(platform::Runtime& runtime, CommandReceiver& commands)
      : runtime_(runtime), commands_(commands) {}

  platform::Status prepare_identity() override {
    auto prepared = voice_identity::Identity::prepare();
    if (!prepared) return prepared.error();
    identity_.emplace(std::move(*prepared));
    return {};
  }

  asio::awaitable<void> poll(View& view) override {
    auto response = co_await send(route_poll, json::object());
    if (!response) co_return;  // shutting down
    if (!*response) {
      view.update([&](ViewFields& f) {
        f.online = false;
        f.status = unavailable_prefix + response->message() + unavailable_hint;
        f.active = f.incoming = false;
        f.caller.clear();
      });
      stored_call_.reset();
      co_return;
    }
    const json& result = **response;
    view.update([](ViewFields& f) { f.online = true; });
    if (auto synced = pairing::sync(identity_->installation_id(), result); !synced) {
      view.update([&](ViewFields& f) {
        f.status = "Contact update failed: " + synced.message() + ". Retrying automatically.";
      });
    }

    auto outcome = read_idle_poll(result, identity_->installation_id(), pairing::contacts());
    if (std::holds_alternative<idle::NoCall>(outcome)) {
      if (stored_call_) {
        stored_call_.reset();
        show(view, call_gone_status);
      } else {
        view.update([](ViewFields& f) {
          if (f.status.empty() || f.status.rfind("Signaling unavailable", 0) == 0) f.status = ready_text;
        });
      }
    } else if (auto* incoming = std::get_if<idle::Incoming>(&outcome)) {
      view.update([&](ViewFields& f) {
        f.status = incoming_text;
        f.incoming = true;
        f.active = false;
        f.caller = incoming->caller;
      });
      stored_call_ = std::move(incoming->record);
    } else if (auto* stranger = std::get_if<idle::DeclineStranger>(&outcome)) {
      (void)co_await send(route_decline, call_id_body(stranger->id));
    } else if (auto* stale = std::get_if<idle::HangupStale>(&outcome)) {
      (void)co_await send(route_hangup, call_id_body(stale->id));
    }
  }

  asio::awaitable<void> decline(View& view) override {
    if (!stored_call_) co_return;
    json record = std::move(*stored_call_);
    stored_call_.reset();
    // Built before the co_await: g++ 12 mishandles some temporaries inside a
    // co_await expression.
    json body = call_id_body(record_id(record));
    (void)co_await send(route_decline, std::move(body));
    show(view, declined_status);
  }

  asio::awaitable<void> test_microphone(View& view) override {
    co_await microphone_test::test_microphone(view);
  }

  asio::awaitable<void> test_speaker(View& view) override {
    co_await microphone_test::test_speaker(view);
  }

  asio::awaitable<After> call(View& view, const Call& command) override {
    if (!is_contact(command.peer)) {
      show(view, choose_contact_text);
      co_return After::next_pass;
    }
    stored_call_.reset();
    co_return co_await run_session(view, std::nullopt, command.peer);
  }

  asio::awaitable<After> answer(View& view, const Answer& command) override {
    if (!stored_call_) co_return After::poll_step;
    json record = std::move(*stored_call_);
    stored_call_.reset();
    std::string caller = text_of(record, "caller");
    if (!is_contact(caller)) co_return After::next_pass;
    co_return co_await run_session(view, std::move(record), std::move(caller));
  }

 private:
  // One signed request; none when shutdown began while it was in flight.
  asio::awaitable<std::optional<platform::Result<json>>> send(const char* route, json body) {
    auto first = co_await (identity_->send(route, std::move(body)) || until_quitting());
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
  }

  // Runs a call session to its end; its result decides what the worker does next.
  asio::awaitable<After> run_session(View& view, std::optional<json> incoming,
                                     std::string peer) {
    IdentitySignaling signaling(*identity_);
    SessionContext context{signaling, commands_, view, runtime_, make_configuration()};
    auto ended = co_await session(context, std::move(incoming), std::move(peer));
    if (!ended) {
      show(view, "Failed: " + ended.message());
      co_return After::poll_step;
    }
    co_return *ended ? After::stop : After::poll_step;
  }

  platform::Runtime& runtime_;
  CommandReceiver& commands_;
  std::optional<voice_identity::Identity> identity_;
  std::optional<json> stored_call_;  // the ringing call, as the last poll listed it
};

}  // namespace

std::unique_ptr<WorkerServices> desktop_worker_services(platform::Runtime& runtime,
                                                        CommandReceiver& receiver) {
  return std::make_unique<DesktopServices>(runtime, receiver);
}

}  // namespace linux_main
