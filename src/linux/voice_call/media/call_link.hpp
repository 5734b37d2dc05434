// Internal to this folder: what a peer connection runs on its network thread.
// The ICE agent's one component carries DTLS, SRTP and SRTCP, told apart by
// their first byte; the handshake's keys protect the send task's packets and
// unprotect the other side's, which go to the remote track as they arrive.
// RTCP sender and receiver reports go out every few seconds. The call's
// thread only hands requests over; every reaction happens on the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "voice_call/media/call_handler.hpp"
#include "voice_call/media/dtls/certificate.hpp"
#include "voice_call/media/dtls/role.hpp"
#include "voice_call/media/ice/agent.hpp"
#include "voice_call/media/ice/net_loop.hpp"
#include "voice_call/media/outgoing_rtp.hpp"
#include "voice_call/media/packet_track.hpp"
#include "voice_call/media/peer_configuration.hpp"
#include "voice_call/media/rtcp/ntp_clock.hpp"
#include "voice_call/media/rtcp/reception_tracker.hpp"
#include "voice_call/media/sdp/description.hpp"

namespace voice_call {

namespace dtls {
class Transport;
class SrtpSession;
}  // namespace dtls

class CallLink {
 public:
  CallLink(CallHandler handler, std::shared_ptr<const dtls::Certificate> certificate);
  // Stops the loop if close() has not and waits for its thread.
  ~CallLink();
  CallLink(const CallLink&) = delete;
  CallLink& operator=(const CallLink&) = delete;

  // Makes the agent (on the loop, waiting for it).
  platform::Status start(const PeerConfiguration& config);

  ice::Credentials local_credentials() const;
  std::vector<std::string> local_candidates() const;
  // Where the local track writes; made once.
  std::shared_ptr<RtpOutput> output(std::uint32_t ssrc, std::string cname);

  void set_controlling(bool controlling);
  void gather();
  // The other side's description: its candidates start the checks, and the
  // handshake is set up in `role` against its fingerprint.
  void set_remote(const sdp::AudioSession& remote, dtls::Role role);
  void add_remote_candidate(std::string candidate);
  platform::Status verify_remote_certificate();

  // Ends the streams and the handler's queues at once; on the loop, sends a
  // last report with BYE and DTLS close_notify, releases the agent (and any
  // TURN allocation) and stops. `stopped` runs on the loop thread last.
  void close(std::function<void()> stopped);
  void join() { loop_.join(); }

 private:
  using Clock = std::chrono::steady_clock;

  void on_ice_state(ice::IceState state);
  void on_gathering_done();
  void on_datagram(std::span<const std::uint8_t> datagram);
  void on_rtp(std::span<const std::uint8_t> datagram);
  void on_rtcp(std::span<const std::uint8_t> datagram);
  void send_rtp(std::span<const std::uint8_t> packet);
  void send_datagram(std::span<const std::uint8_t> datagram);
  void start_handshake();
  void after_handshake_step();
  void schedule_handshake_timer();
  void schedule_report(bool first);
  void send_report(bool bye);
  void report(PeerState state);
  void deliver(RtpPacket packet);
  void finish_close();
  static gboolean on_handshake_timer(gpointer self);
  static gboolean on_report_timer(gpointer self);
  static gboolean on_close_timeout(gpointer self);

  CallHandler handler_;
  std::shared_ptr<const dtls::Certificate> certificate_;
  // Declared first, destroyed last: its thread is joined before anything
  // below goes away.
  ice::NetLoop loop_;

  // The loop thread's alone once the loop runs, but for the agent, whose
  // readers on the call's thread see it released under agent_lock_.
  mutable std::mutex agent_lock_;
  std::unique_ptr<ice::Agent> agent_;
  std::unique_ptr<dtls::Transport> dtls_;
  std::unique_ptr<dtls::SrtpSession> srtp_;
  std::shared_ptr<OutgoingRtp> output_;
  std::vector<std::vector<std::uint8_t>> early_records_;  // before the remote description
  ice::SourceHandle handshake_timer_, report_timer_, close_timer_;
  bool controlling_ = false;
  bool ice_connected_ = false;
  bool handshake_started_ = false;
  bool closing_ = false;
  bool close_finished_ = false;
  std::function<void()> stopped_;
  PeerState reported_ = PeerState::New;
  std::optional<Clock::time_point> remote_set_at_;
  std::vector<std::uint8_t> in_, out_;  // reused: no allocation per packet
  std::uint32_t own_ssrc_ = 0;
  std::string cname_;
  std::uint8_t send_payload_type_ = 111;
  std::uint32_t remote_ssrc_ = 0;
  rtcp::ReceptionTracker reception_;
  rtcp::NtpClock ntp_;
  std::uint32_t sent_packets_ = 0, sent_octets_ = 0, last_rtp_timestamp_ = 0;
  Clock::time_point last_sent_at_{};

  // Read by the call's thread.
  std::atomic<bool> verified_{false};
  std::atomic<bool> mismatch_{false};
  mutable std::mutex track_lock_;  // guards track_ and streams_closed_
  std::shared_ptr<PacketTrack> track_;
  bool streams_closed_ = false;
};

}  // namespace voice_call
