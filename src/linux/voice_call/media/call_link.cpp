#include "voice_call/media/call_link.hpp"

#include <sodium.h>

#include <algorithm>
#include <future>

#include "platform/timeline.hpp"
#include "voice_call/media/dtls/packet_kind.hpp"
#include "voice_call/media/dtls/srtp_session.hpp"
#include "voice_call/media/dtls/transport.hpp"
#include "voice_call/media/rtcp/compound_reader.hpp"
#include "voice_call/media/rtcp/report.hpp"
#include "voice_call/media/rtcp/report_interval.hpp"
#include "voice_call/media/rtp_packet.hpp"

namespace voice_call {

namespace {

using namespace std::chrono_literals;

// DTLS records that come before the remote description (the other side's
// client may start as soon as its checks succeed); its retransmissions cover
// any more.
constexpr std::size_t early_record_limit = 8;
// How long the agent may take to release its TURN allocations when closing.
constexpr unsigned close_grace_ms = 1000;
constexpr std::size_t rtp_header_bytes = 12;
constexpr std::uint32_t rtp_clock_hz = 48000;

unsigned ms_until(std::chrono::steady_clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  return static_cast<unsigned>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

}  // namespace

CallLink::CallLink(CallHandler handler, std::shared_ptr<const dtls::Certificate> certificate)
    : handler_(std::move(handler)), certificate_(std::move(certificate)) {
  in_.reserve(OutgoingRtp::max_packet);
  out_.reserve(OutgoingRtp::max_packet + 64);  // the SRTP tag and an SRTCP index
}

CallLink::~CallLink() {
  close({});
  loop_.join();
}

platform::Status CallLink::start(const PeerConfiguration& config) {
  std::promise<platform::Status> made;
  auto result = made.get_future();
  loop_.invoke([this, &config, &made] {
    ice::AgentEvents events;
    events.gathering_done = [this] { on_gathering_done(); };
    events.state = [this](ice::IceState state) { on_ice_state(state); };
    events.datagram = [this](std::span<const std::uint8_t> d) { on_datagram(d); };
    auto agent = ice::Agent::create(loop_.context(), config, std::move(events));
    if (!agent) {
      made.set_value(agent.error());
      return;
    }
    {
      std::lock_guard guard(agent_lock_);
      agent_ = std::move(*agent);
    }
    made.set_value({});
  });
  return result.get();
}

ice::Credentials CallLink::local_credentials() const {
  std::lock_guard guard(agent_lock_);
  return agent_ ? agent_->local_credentials() : ice::Credentials{};
}

std::vector<std::string> CallLink::local_candidates() const {
  std::lock_guard guard(agent_lock_);
  return agent_ ? agent_->local_candidates() : std::vector<std::string>{};
}

std::shared_ptr<RtpOutput> CallLink::output(std::uint32_t ssrc, std::string cname) {
  auto made = std::make_shared<OutgoingRtp>(ssrc, loop_.context(),
                                            [this](std::span<const std::uint8_t> p) { send_rtp(p); });
  // The fields are the loop's; a track added after the handshake opens at once.
  loop_.invoke([this, made, ssrc, cname = std::move(cname)]() mutable {
    if (closing_) {
      made->stop();
      return;
    }
    own_ssrc_ = ssrc;
    cname_ = std::move(cname);
    output_ = made;
    if (srtp_) output_->set_open(true);
  });
  return made;
}

void CallLink::set_controlling(bool controlling) {
  loop_.invoke([this, controlling] {
    if (closing_) return;
    controlling_ = controlling;
    agent_->set_controlling(controlling);
  });
}

void CallLink::gather() {
  loop_.invoke([this] {
    if (!closing_) agent_->gather();
  });
}

void CallLink::set_remote(const sdp::AudioSession& remote, dtls::Role role) {
  loop_.invoke([this, remote, role] {
    if (closing_) return;
    remote_set_at_ = Clock::now();
    // The answerer writes the offer's number for Opus, and so sends with it.
    if (!controlling_) send_payload_type_ = static_cast<std::uint8_t>(remote.payload_type);
    auto transport = dtls::Transport::create(
        certificate_, role, remote.fingerprint,
        [this](std::span<const std::uint8_t> record) { send_datagram(record); });
    if (!transport) {
      report(PeerState::Failed);
      return;
    }
    dtls_ = std::move(*transport);
    agent_->set_remote({remote.ice_ufrag, remote.ice_pwd}, remote.candidates);
    // Descriptions carry every candidate: the other side has finished.
    agent_->remote_gathering_done();
    for (const auto& record : early_records_) dtls_->receive(record);
    early_records_.clear();
    if (ice_connected_) start_handshake();
    after_handshake_step();
  });
}

void CallLink::add_remote_candidate(std::string candidate) {
  loop_.invoke([this, candidate = std::move(candidate)] {
    if (closing_) return;
    std::string_view text = candidate;
    if (text.rfind("a=", 0) == 0) text.remove_prefix(2);
    if (text.empty() || text == "end-of-candidates") {
      agent_->remote_gathering_done();
      return;
    }
    agent_->add_remote_candidate(text);
  });
}

platform::Status CallLink::verify_remote_certificate() {
  if (verified_.load(std::memory_order_acquire)) return {};
  // The call ends with the sentence returned here; the state follows.
  if (mismatch_.load(std::memory_order_acquire))
    loop_.invoke([this] {
      if (!closing_) report(PeerState::Failed);
    });
  return platform::error(std::string(dtls::certificate_mismatch));
}

void CallLink::on_gathering_done() {
  platform::timeline::mark("gathered");
  handler_.on_gathering_complete();
}

void CallLink::on_ice_state(ice::IceState state) {
  if (closing_) return;
  switch (state) {
    case ice::IceState::checking:
      report(PeerState::Connecting);
      break;
    case ice::IceState::connected:
      if (ice_connected_) return;
      ice_connected_ = true;
      platform::timeline::mark("ice-connected");
      // The controlling side's checks start when it applies the answer, the
      // other side's already waiting: about one round trip (and a pacing
      // step or two) to connected. The controlled side has no such measure
      // (its first checks wait for the other side to read the answer), and
      // keeps the transport's default.
      if (controlling_ && remote_set_at_ && dtls_)
        dtls_->set_round_trip(std::chrono::duration_cast<std::chrono::milliseconds>(
            Clock::now() - *remote_set_at_));
      if (dtls_) {
        start_handshake();
        after_handshake_step();
      }
      break;
    case ice::IceState::failed:
      // Every pair failed, or the selected one lost consent.
      report(PeerState::Failed);
      break;
    default:
      break;
  }
}

void CallLink::start_handshake() {
  if (handshake_started_) return;
  handshake_started_ = true;
  dtls_->start();
}

void CallLink::after_handshake_step() {
  if (!dtls_) return;
  switch (dtls_->state()) {
    case dtls::State::connected:
      if (srtp_) break;
      if (auto made = dtls_->make_srtp(); made) {
        srtp_ = std::move(*made);
      } else {
        report(PeerState::Failed);
        break;
      }
      verified_.store(dtls_->remote_certificate_verified(), std::memory_order_release);
      if (output_) output_->set_open(true);
      schedule_report(true);
      platform::timeline::mark("connected");
      report(PeerState::Connected);
      break;
    case dtls::State::failed:
      // A certificate other than the described one completes the handshake
      // as far as the call is concerned: it is told "connected", asks
      // verify_remote_certificate and ends with its sentence. No key was
      // made, so no audio passes either way.
      if (dtls_->failure() == dtls::certificate_mismatch) {
        if (!mismatch_.exchange(true)) report(PeerState::Connected);
      } else {
        report(PeerState::Failed);
      }
      break;
    default:
      break;
  }
  schedule_handshake_timer();
}

void CallLink::schedule_handshake_timer() {
  handshake_timer_.reset();
  if (closing_ || !dtls_) return;
  if (auto due = dtls_->next_timeout())
    handshake_timer_ = ice::start_timer(loop_.context(), ms_until(*due), on_handshake_timer, this);
}

gboolean CallLink::on_handshake_timer(gpointer data) {
  auto& self = *static_cast<CallLink*>(data);
  if (self.dtls_ && !self.closing_) {
    self.dtls_->handle_timeout();
    self.after_handshake_step();
  }
  return G_SOURCE_REMOVE;
}

void CallLink::on_datagram(std::span<const std::uint8_t> datagram) {
  if (closing_) return;
  switch (dtls::classify(datagram)) {
    case dtls::PacketKind::dtls:
      if (!dtls_) {
        if (early_records_.size() < early_record_limit)
          early_records_.emplace_back(datagram.begin(), datagram.end());
        return;
      }
      dtls_->receive(datagram);
      after_handshake_step();
      break;
    case dtls::PacketKind::rtp: on_rtp(datagram); break;
    case dtls::PacketKind::rtcp: on_rtcp(datagram); break;
    default: break;  // libnice keeps STUN to itself; nothing else is ours
  }
}

void CallLink::on_rtp(std::span<const std::uint8_t> datagram) {
  if (!srtp_) return;
  in_.assign(datagram.begin(), datagram.end());
  if (!srtp_->unprotect_rtp(in_)) return;  // forged, replayed or not for us
  auto packet = parse_rtp(in_);
  if (!packet) return;
  reception_.on_packet(packet->sequence, packet->timestamp, Clock::now());
  remote_ssrc_ = packet->ssrc;
  deliver(std::move(*packet));
}

void CallLink::deliver(RtpPacket packet) {
  std::lock_guard guard(track_lock_);
  if (streams_closed_) return;
  if (!track_) {
    // The stream appears with its first authenticated packet.
    track_ = std::make_shared<PacketTrack>(handler_.executor());
    handler_.on_track(track_);
  }
  track_->push(std::move(packet));
}

void CallLink::on_rtcp(std::span<const std::uint8_t> datagram) {
  if (!srtp_) return;
  in_.assign(datagram.begin(), datagram.end());
  if (!srtp_->unprotect_rtcp(in_)) return;
  const auto now = Clock::now();
  auto received = rtcp::read_compound(in_, own_ssrc_, now, ntp_);
  if (!received) return;
  // Its SR dates our next report block (LSR/DLSR). Its round trip and a BYE
  // change nothing here: the call ends through its own messages (a BYE comes
  // as the other side hangs up, before the service says so), and the
  // receive task notices a stream that stops.
  if (received->sender_ntp) reception_.on_sender_report(*received->sender_ntp, now);
}

void CallLink::send_rtp(std::span<const std::uint8_t> packet) {
  if (!srtp_ || closing_ || packet.size() < rtp_header_bytes) return;
  out_.assign(packet.begin(), packet.end());
  out_[1] = static_cast<std::uint8_t>((out_[1] & 0x80) | send_payload_type_);
  ++sent_packets_;
  sent_octets_ += static_cast<std::uint32_t>(packet.size() - rtp_header_bytes);
  last_rtp_timestamp_ = read_u32(packet, 4);
  last_sent_at_ = Clock::now();
  if (!srtp_->protect_rtp(out_)) return;
  agent_->send(out_);
}

void CallLink::send_datagram(std::span<const std::uint8_t> datagram) {
  if (agent_) agent_->send(datagram);
}

void CallLink::schedule_report(bool first) {
  auto delay = rtcp::report_interval(randombytes_uniform(1u << 30) / double(1u << 30));
  // RFC 3550 6.2: the first report comes after half an interval.
  if (first) delay /= 2;
  report_timer_ = ice::start_timer(loop_.context(), static_cast<unsigned>(delay.count()),
                                   on_report_timer, this);
}

gboolean CallLink::on_report_timer(gpointer data) {
  auto& self = *static_cast<CallLink*>(data);
  if (self.closing_) return G_SOURCE_REMOVE;
  self.send_report(false);
  self.schedule_report(false);
  return G_SOURCE_REMOVE;
}

void CallLink::send_report(bool bye) {
  if (!srtp_ || own_ssrc_ == 0) return;
  const auto now = Clock::now();
  std::optional<rtcp::SenderStats> sender;
  if (sent_packets_ > 0) {
    // The RTP time that corresponds to now, at the Opus clock.
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(now - last_sent_at_);
    const auto ticks = static_cast<std::uint32_t>(since.count() * rtp_clock_hz / 1000000);
    sender = rtcp::SenderStats{own_ssrc_, sent_packets_, sent_octets_, last_rtp_timestamp_ + ticks,
                               ntp_.ntp(now)};
  }
  std::optional<rtcp::ReceptionStats> reception;
  if (reception_.has_packets()) reception = reception_.report(remote_ssrc_, now);
  auto packet = bye ? rtcp::closing_report(sender, own_ssrc_, reception, cname_)
                    : rtcp::compound_report(sender, own_ssrc_, reception, cname_);
  if (!srtp_->protect_rtcp(packet)) return;
  agent_->send(packet);
}

void CallLink::report(PeerState state) {
  // Failed is final, connected never goes back to connecting, and nothing
  // is told twice.
  if (reported_ == PeerState::Failed || reported_ == state) return;
  if (reported_ == PeerState::Connected && state == PeerState::Connecting) return;
  reported_ = state;
  handler_.on_connection_state(state);
}

void CallLink::close(std::function<void()> stopped) {
  {
    std::lock_guard guard(track_lock_);
    if (streams_closed_) return;
    streams_closed_ = true;
    if (track_) track_->close();
  }
  handler_.close();
  loop_.invoke([this, stopped = std::move(stopped)]() mutable {
    closing_ = true;
    stopped_ = std::move(stopped);
    if (output_) output_->stop();
    send_report(true);
    if (dtls_) dtls_->close();
    handshake_timer_.reset();
    report_timer_.reset();
    if (!agent_) {
      finish_close();
      return;
    }
    close_timer_ = ice::start_timer(loop_.context(), close_grace_ms, on_close_timeout, this);
    agent_->close([this] { finish_close(); });
  });
}

gboolean CallLink::on_close_timeout(gpointer data) {
  static_cast<CallLink*>(data)->finish_close();
  return G_SOURCE_REMOVE;
}

void CallLink::finish_close() {
  if (close_finished_) return;
  close_finished_ = true;
  close_timer_.reset();
  loop_.stop([this] {
    srtp_.reset();
    dtls_.reset();
    output_.reset();
    std::lock_guard guard(agent_lock_);
    agent_.reset();
    if (auto stopped = std::move(stopped_)) stopped();
  });
}

}  // namespace voice_call
