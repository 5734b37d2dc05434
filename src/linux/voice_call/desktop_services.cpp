/*
 * Supplies the worker's services behind the WorkerServices interface, with the concrete class
 * hidden in this file and reached only through the factory at the end. The identity is prepared by
 * an explicit call, not in the constructor, so a failure can be returned as a status.
 */
#include <optional>

#include "voice_call/worker.hpp"
#include "voice_identity/identity.hpp"

namespace voice_call {

namespace {

inline constexpr const char* choose_contact_text = "Choose a saved contact.";

class DesktopServices final : public WorkerServices {
 public:
  DesktopServices(platform::Runtime& runtime, CommandReceiver& receiver)
      : runtime_(runtime), receiver_(receiver) {}

  platform::Status prepare_identity() override {
    auto prepared = voice_identity::Identity::prepare();
    // On failure the error is passed on and identity_ keeps what it held before.
    if (!prepared) return prepared.error();
    identity_.emplace(std::move(*prepared));
    return {};
  }

  asio::awaitable<void> poll(View&) override { co_return; }

  asio::awaitable<void> decline(View&) override { co_return; }

  asio::awaitable<void> test_microphone(View&, const Selection&) override { co_return; }

  asio::awaitable<void> test_speaker(View&, const Selection&) override { co_return; }

  asio::awaitable<After> call(View& view, const Call&) override {
    show(view, choose_contact_text);
    co_return After::next_pass;
  }

  asio::awaitable<After> answer(View&, const Answer&) override { co_return After::poll_step; }

 private:
  // Held by reference, so the runtime and the receiver must outlive this object.
  [[maybe_unused]] platform::Runtime& runtime_;
  [[maybe_unused]] CommandReceiver& receiver_;
  std::optional<voice_identity::Identity> identity_;
};

}  // namespace

std::unique_ptr<WorkerServices> desktop_services(platform::Runtime& runtime,
                                                 CommandReceiver& receiver) {
  return std::make_unique<DesktopServices>(runtime, receiver);
}

}  // namespace voice_call
