// The calls of an idle worker: between calls it polls the service, notices
// a call ringing here, keeps it (and the answer made for it while it rings)
// until the user answers or declines or the call goes away, hangs up stale
// calls, declines strangers, and starts the sessions of calls placed and
// answered. Everything it shows it decides from the poll's outcome and its
// own state, never from the text on show.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "voice_call/command.hpp"
#include "voice_call/media/peer_configuration.hpp"
#include "voice_call/session/call_signaling.hpp"
#include "voice_call/session/preparation.hpp"
#include "voice_call/view.hpp"
#include "voice_call/worker.hpp"

namespace voice_call {

inline constexpr const char* choose_contact_text = "Choose a saved contact.";
inline constexpr const char* incoming_text = "Incoming call \xe2\x80\x94 Answer or Decline";
inline constexpr const char* call_gone_status = "Call ended or unanswered";
inline constexpr const char* declined_status = "Declined";
inline constexpr const char* unavailable_prefix = "Signaling unavailable: ";
inline constexpr const char* unavailable_hint = ". Quorbit keeps trying to reconnect.";
inline constexpr const char* contact_update_prefix = "Contact update failed: ";
inline constexpr const char* contact_update_hint = ". Retrying automatically.";

struct IdleContext {
  // Polls, declines and stale hang-ups. A request cut short by the process
  // quitting may fail any way it likes: its outcome is then ignored.
  CallSignaling& signaling;
  // A call's own requests, its closing hang-up included.
  CallSignaling& call_signaling;
  CommandReceiver& commands;
  platform::Runtime& runtime;
  PeerConfiguration configuration;
  std::string installation_id;
  std::function<std::vector<std::string>()> contacts;  // the paired contacts' peer ids
  // Hands a whole successful poll result to the contacts cache.
  std::function<platform::Status(const platform::json&)> sync_contacts;
};

class IdleCalls {
 public:
  explicit IdleCalls(IdleContext context);
  ~IdleCalls();
  IdleCalls(const IdleCalls&) = delete;
  IdleCalls& operator=(const IdleCalls&) = delete;

  // One poll of the service, and what it asks for.
  asio::awaitable<void> poll(View& view);
  // Declines the ringing call, if there is one.
  asio::awaitable<void> decline(View& view);
  // A call to a saved contact (a ringing call is dropped); otherwise the
  // contact is asked for and the worker goes straight back to its commands.
  asio::awaitable<After> call(View& view, const Call& command);
  // Answers the ringing call from a contact still saved; with nothing
  // ringing, nothing happens.
  asio::awaitable<After> answer(View& view);
  // The worker stops: a ringing call is dropped without telling the service.
  asio::awaitable<void> stop();

  bool ringing() const { return ringing_ != nullptr; }

 private:
  struct Ringing {
    platform::json record;  // as the last poll listed it
    std::string caller;
    std::unique_ptr<Preparation> answer;  // made while it rings
  };

  void show_replaceable(View& view, const std::string& status);
  asio::awaitable<void> drop_ringing();
  asio::awaitable<void> ring(View& view, platform::json record, std::string caller);
  bool is_contact(const std::string& peer) const;
  asio::awaitable<After> run_session(View& view, std::optional<platform::json> incoming,
                                     std::string peer, std::unique_ptr<Preparation> prepared);

  IdleContext context_;
  std::unique_ptr<Ringing> ringing_;
  // The status count right after the last status that a poll with nothing
  // ringing may replace with the ready text; none while no such status shows.
  std::optional<std::uint64_t> replaceable_;
};

}  // namespace voice_call
