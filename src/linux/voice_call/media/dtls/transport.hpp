// One DTLS 1.2 association over the call's ICE component, through memory
// BIOs: the owner hands in datagrams and drives the retransmission timer from
// its own loop; records leave through `send`. Not thread-safe: one thread (the
// ICE loop) drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "voice_call/media/dtls/certificate.hpp"
#include "voice_call/media/dtls/role.hpp"
#include "voice_call/media/dtls/srtp_keys.hpp"
#include "voice_call/media/dtls/srtp_session.hpp"
#include "voice_call/media/sdp/description.hpp"

namespace voice_call::dtls {

enum class State { connecting, connected, failed, closed };
std::string_view state_name(State state);

inline constexpr std::string_view certificate_mismatch =
    "The other device's security certificate does not match its call description";

class Transport {
 public:
  // Called with each datagram to put on the component; it must not call back
  // into this transport.
  using Send = std::function<void(std::span<const std::uint8_t>)>;

  static platform::Result<std::unique_ptr<Transport>> create(
      std::shared_ptr<const Certificate> certificate, Role role,
      sdp::Fingerprint expected_remote, Send send);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  ~Transport();

  // The client's first flight; for a server it only starts the time limit.
  void start();
  // A datagram whose first byte is 20..63 (anything else is refused by the
  // record layer and dropped).
  void receive(std::span<const std::uint8_t> datagram);

  // When handle_timeout() is next due: the retransmission timer or the
  // handshake's time limit; none when idle.
  std::optional<std::chrono::steady_clock::time_point> next_timeout() const;
  void handle_timeout();

  // The path's round trip as ICE measured it: each flight's first timer is
  // first_retransmission(rtt) (default 150 ms), doubling to 3 s.
  void set_round_trip(std::chrono::milliseconds rtt);
  // How long the handshake may take from start() (or the first datagram)
  // before it fails; handshake_time_limit unless set before then.
  void set_time_limit(std::chrono::milliseconds limit);

  State state() const;
  // Why the state is failed: certificate_mismatch, or the handshake's own error.
  const std::string& failure() const;
  bool remote_certificate_verified() const;  // true once connected with a matching fingerprint
  // The negotiated profile, once connected.
  std::optional<SrtpProfile> srtp_profile() const;

  // Sends close_notify once; the state becomes closed.
  void close();

  // After connected: an SRTP pair keyed from the exporter (RFC 5764 4.2).
  platform::Result<std::unique_ptr<SrtpSession>> make_srtp() const;

  struct Impl;

 private:
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace voice_call::dtls
