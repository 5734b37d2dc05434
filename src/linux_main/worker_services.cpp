/*
 * Connects the call worker's service interface to the desktop's identity, signaling and audio
 * tests. A DesktopServices starts out empty; prepare_identity() fills it in a fixed order: the
 * identity, two signaling objects that refer to it, then the IdleCalls that uses both. Polling,
 * declining, calling and answering are forwarded to that IdleCalls, so they may run only after
 * prepare_identity() has succeeded. stop() and the two audio tests do not need it.
 */
#include "linux_main/worker_services.hpp"

#include <optional>

#include <asio/experimental/awaitable_operators.hpp>

#include "microphone_test/microphone_test.hpp"
#include "pairing/contacts_cache.hpp"
#include "platform/flags.hpp"
#include "voice_call/idle/idle_calls.hpp"
#include "voice_call/media/peer_configuration.hpp"
#include "voice_identity/identity.hpp"

namespace linux_main {

using namespace voice_call;
using namespace asio::experimental::awaitable_operators;
using platform::json;

namespace {

inline constexpr const char* quitting_text = "Quorbit is quitting";

// Resolves once shutdown has begun, so that a request in flight can be
// abandoned instead of holding up the end of the process.
asio::awaitable<void> until_quitting() {
  while (!platform::quitting()) co_await platform::sleep_for(20ms);
}

// A call's requests, signed with this thread's identity. They are not given
// up when the process starts quitting: the session's closing "/v2/hangup"
// must still reach the service.
class IdentitySignaling : public CallSignaling {
 public:
  explicit IdentitySignaling(const voice_identity::Identity& identity) : identity_(identity) {}
  asio::awaitable<platform::Result<json>> send(std::string route, json body) override {
    co_return co_await identity_.send(std::move(route), std::move(body));
  }

 protected:
  const voice_identity::Identity& identity_;
};

// The idle worker's requests: abandoned once shutdown begins.
class IdleSignaling final : public IdentitySignaling {
 public:
  using IdentitySignaling::IdentitySignaling;
  asio::awaitable<platform::Result<json>> send(std::string route, json body) override {
    // The operator || cancels the side that loses and waits for it to finish. Index 0 carries the
    // service's own result, index 1 means until_quitting() returned first. The flag is looked at
    // every 20 ms, so that is roughly the delay before cancellation is requested.
    auto first = co_await (identity_.send(std::move(route), std::move(body)) || until_quitting());
    if (first.index() == 1) co_return platform::error(quitting_text);
    co_return std::move(std::get<0>(first));
  }
};

class DesktopServices final : public WorkerServices {
 public:
  DesktopServices(platform::Runtime& runtime, CommandReceiver& commands)
      : runtime_(runtime), commands_(commands) {}

  platform::Status prepare_identity() override {
    auto prepared = voice_identity::Identity::prepare();
    if (!prepared) return prepared.error();
    identity_.emplace(std::move(*prepared));
    // Both signaling objects keep a reference to the Identity inside the optional, so it has to be
    // in place before them and stay there while they live.
    idle_signaling_.emplace(*identity_);
    call_signaling_.emplace(*identity_);
    auto configuration = make_configuration();
    // After a failure here the identity and signaling are set but calls_ is still empty.
    if (!configuration) return configuration.error();
    const std::string own_id = identity_->installation_id();
    calls_.emplace(IdleContext{*idle_signaling_, *call_signaling_, commands_, runtime_,
                               std::move(*configuration), own_id, pairing::contacts,
                               [own_id](const json& result) { return pairing::sync(own_id, result); }});
    return {};
  }

  asio::awaitable<void> poll(View& view) override { co_await calls_->poll(view); }
  asio::awaitable<void> decline(View& view) override { co_await calls_->decline(view); }
  asio::awaitable<After> call(View& view, const Call& command) override {
    co_return co_await calls_->call(view, command);
  }
  asio::awaitable<After> answer(View& view, const Answer&) override {
    co_return co_await calls_->answer(view);
  }
  asio::awaitable<void> stop() override {
    // Stopping is allowed before preparation has succeeded; there is then nothing to stop.
    if (calls_) co_await calls_->stop();
  }

  asio::awaitable<void> test_microphone(View& view) override {
    co_await microphone_test::test_microphone(view);
  }
  asio::awaitable<void> test_speaker(View& view) override {
    co_await microphone_test::test_speaker(view);
  }

 private:
  // Both references are borrowed: the runtime and the receiver must outlive this object.
  platform::Runtime& runtime_;
  CommandReceiver& commands_;
  // The order of these members matters. They are destroyed from last to first, so calls_ goes
  // before the signaling objects, and those before the identity they refer to.
  std::optional<voice_identity::Identity> identity_;
  std::optional<IdleSignaling> idle_signaling_;
  std::optional<IdentitySignaling> call_signaling_;
  std::optional<IdleCalls> calls_;
};

}  // namespace

std::unique_ptr<WorkerServices> desktop_worker_services(platform::Runtime& runtime,
                                                        CommandReceiver& receiver) {
  return std::make_unique<DesktopServices>(runtime, receiver);
}

}  // namespace linux_main
