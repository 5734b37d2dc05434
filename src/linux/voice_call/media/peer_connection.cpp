/*
 * Runs the signalling side of one call: each step is checked against the flags in Impl, and the
 * network work is passed to the CallLink. The offering side goes through create_offer,
 * set_local_description and then set_remote_description with the answer; the answering side sets
 * the remote offer first, then calls create_answer and set_local_description. Setting the local
 * description starts gathering, and setting the remote one hands over its audio section and our
 * DTLS role. The flags are plain fields without a lock, so calls on one connection must not
 * overlap.
 */
#include "voice_call/media/peer_connection.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/runtime.hpp"
#include "platform/timeline.hpp"
#include "voice_call/media/call_link.hpp"
#include "voice_call/media/dtls/srtp_session.hpp"
#include "voice_call/media/ice/net_loop.hpp"
#include "voice_call/media/sdp/reader.hpp"
#include "voice_call/media/sdp/writer.hpp"
#include "voice_call/media/stack_warmup.hpp"

namespace voice_call {

namespace {

constexpr const char* no_offer = "There is no offer to answer";

// How often close() looks whether the network thread has stopped.
constexpr auto close_poll = std::chrono::milliseconds(2);

// A session id as browsers make them: random, below 2^62 so that it stays a
// positive 64-bit number wherever it is read.
std::uint64_t new_session_id() {
  std::uint64_t id = 0;
  randombytes_buf(&id, sizeof id);
  // Dropping two bits turns the largest value, 2^64 - 1, into 2^62 - 1.
  return id >> 2;
}

}  // namespace

struct PeerConnection::Impl {
  Impl(CallHandler handler, std::shared_ptr<const dtls::Certificate> certificate)
      : link(std::make_shared<CallLink>(std::move(handler), std::move(certificate))) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    // Has no effect after close(); without it, join could wait on a link that was never told to
    // stop.
    begin_close();
    link->join();
  }

  void begin_close() {
    // Both close() and the destructor come here; the flag lets only the first call detach the
    // track and close the link.
    if (closing) return;
    closing = true;
    // Detached before the link closes: a write in progress finishes first, and later ones get the
    // track's "not connected" error.
    if (track) track->detach();
    // The callback holds its own reference to the flag rather than to Impl, so it does not depend
    // on how long Impl lives.
    link->close([stopped = stopped] { stopped->store(true, std::memory_order_release); });
  }

  std::shared_ptr<CallLink> link;
  std::shared_ptr<LocalTrack> track;
  std::uint64_t session_id = new_session_id();
  // What our descriptions say; the candidates come from the agent when read.
  std::optional<std::string> local_type;  // the description created, "offer" or "answer"
  bool local_set = false;
  sdp::AudioSession local;
  // Set only on the answering side, and kept whole because the answer is written from its other
  // media sections and the position of its audio.
  std::optional<sdp::Remote> remote_offer;
  bool remote_set = false;
  bool closing = false;
  // Set on the network thread once it has released everything.
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
};

platform::Status build_media_engine() {
  auto certificate = process_certificate();
  if (!certificate) return certificate.error();
  // A session made and dropped at once: libsrtp is initialised and its
  // ciphers work, or the call fails here with libsrtp's reason.
  const auto profile = dtls::SrtpProfile::aes128_cm_sha1_80;
  const auto lengths = dtls::key_lengths(profile);
  // Throwaway random keys; under this profile a 16-byte key and a 14-byte salt make 30 bytes for
  // each direction.
  dtls::SrtpKeys keys{profile, platform::SecureBuffer(lengths.key + lengths.salt),
                      platform::SecureBuffer(lengths.key + lengths.salt)};
  randombytes_buf(keys.local.data(), keys.local.size());
  randombytes_buf(keys.remote.data(), keys.remote.size());
  auto session = dtls::SrtpSession::create(keys);
  if (!session) return session.error();
  return {};
}

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
PeerConnection::~PeerConnection() = default;

platform::Result<std::unique_ptr<PeerConnection>> PeerConnection::create(
    const PeerConfiguration& config, const CallHandler& handler) {
  auto certificate = process_certificate();
  if (!certificate) return certificate.error();
  auto impl = std::make_unique<Impl>(handler, *certificate);
  // On failure impl is destroyed on return, so the link's close and join also run after a start
  // that did not succeed.
  if (auto started = impl->link->start(config); !started) return started.error();
  const ice::Credentials credentials = impl->link->local_credentials();
  sdp::AudioSession& local = impl->local;
  local.ice_ufrag = credentials.ufrag;
  local.ice_pwd = credentials.pwd;
  local.fingerprint = (*certificate)->fingerprint();
  local.cname = sdp::call_cname(impl->session_id);
  return std::unique_ptr<PeerConnection>(new PeerConnection(std::move(impl)));
}

platform::Status PeerConnection::add_track(const std::shared_ptr<LocalTrack>& track) {
  Impl& impl = *impl_;
  if (impl.track) return platform::error("The connection already carries an audio track");
  if (impl.closing) return platform::error("The connection is closed");
  // Add the track before creating a description: descriptions are written from local, and the
  // output gets the same SSRC and CNAME.
  impl.local.ssrc = track->ssrc();
  track->attach(impl.link->output(track->ssrc(), impl.local.cname));
  impl.track = track;
  return {};
}

asio::awaitable<platform::Result<SessionDescription>> PeerConnection::create_offer() {
  Impl& impl = *impl_;
  if (impl.closing) co_return platform::error("The connection is closed");
  if (impl.remote_offer) co_return platform::error("The connection has the other side's offer");
  // Offers both parts of the DTLS handshake; the answer picks one, and set_remote_description
  // derives our role from it.
  impl.local.setup = sdp::Setup::actpass;
  impl.local_type = "offer";
  impl.link->set_controlling(true);
  co_return SessionDescription{"offer", sdp::write(impl.local, impl.session_id)};
}

asio::awaitable<platform::Result<SessionDescription>> PeerConnection::create_answer() {
  Impl& impl = *impl_;
  if (impl.closing) co_return platform::error("The connection is closed");
  if (!impl.remote_offer) co_return platform::error(no_offer);
  const sdp::Remote& offer = *impl.remote_offer;
  // We start the handshake (a=setup:active) unless the offer took that part.
  impl.local.setup =
      offer.audio.setup == sdp::Setup::active ? sdp::Setup::passive : sdp::Setup::active;
  // The answer takes over the offer's mid and payload type, so an offer with payload type 96 is
  // answered with 96.
  impl.local.mid = offer.audio.mid;
  impl.local.payload_type = offer.audio.payload_type;
  impl.local_type = "answer";
  co_return SessionDescription{
      "answer", sdp::write(impl.local, impl.session_id, offer.others, offer.audio_index)};
}

asio::awaitable<platform::Status> PeerConnection::set_local_description(
    const SessionDescription& description) {
  Impl& impl = *impl_;
  if (impl.closing) co_return platform::error("The connection is closed");
  // Only the type is compared. The text passed in is not read, as the session is kept in
  // impl.local.
  if (!impl.local_type || *impl.local_type != description.type)
    co_return platform::error("The local " + description.type + " was not created by this connection");
  // Gathering starts once; setting the description again succeeds and changes nothing.
  if (!impl.local_set) {
    impl.local_set = true;
    impl.link->gather();
  }
  co_return platform::Status{};
}

asio::awaitable<platform::Status> PeerConnection::set_remote_description(
    const SessionDescription& description) {
  Impl& impl = *impl_;
  if (impl.closing) co_return platform::error("The connection is closed");
  const bool offer = description.type == "offer";
  if (!offer && description.type != "answer")
    co_return platform::error("Unknown session description type \"" + description.type + "\"");
  // The checks that can refuse a description come before any state changes, so after an error
  // another description can still be set.
  if (impl.remote_set) co_return platform::error("The connection already has the other side's description");
  if (offer && impl.local_type) co_return platform::error("The connection has made an offer of its own");
  if (!offer && (!impl.local_type || *impl.local_type != "offer")) co_return platform::error(no_offer);
  auto remote = sdp::read(description.sdp);
  if (!remote) co_return remote.error();

  // Stays client when an answer says passive: the other side then waits for our handshake.
  dtls::Role role = dtls::Role::client;
  if (offer) {
    // Our answer takes the part the offer leaves us (see create_answer).
    role = remote->audio.setup == sdp::Setup::active ? dtls::Role::server : dtls::Role::client;
    // The side that made the offer controls ICE, so receiving one makes us the controlled side.
    impl.link->set_controlling(false);
    // Copied, not moved, because remote->audio is still read below.
    impl.remote_offer = *remote;
  } else if (remote->audio.setup == sdp::Setup::active) {
    role = dtls::Role::server;
  } else if (remote->audio.setup != sdp::Setup::passive) {
    // An answer has to settle on active or passive; actpass, for example, leaves the roles open
    // and ends here.
    co_return platform::error("The answer does not say which side starts the secure connection");
  }
  impl.remote_set = true;
  impl.link->set_remote(remote->audio, role);
  platform::timeline::mark("remote-description-set");
  co_return platform::Status{};
}

platform::Status PeerConnection::add_remote_candidate(unsigned /*media_index*/,
                                                     const std::string& candidate) {
  // One component carries everything (BUNDLE): the m-line index says nothing more.
  if (impl_->closing) return platform::error("The connection is closed");
  // Success means only that the candidate was handed to the link. Whether the remote description
  // is already set is not checked here.
  impl_->link->add_remote_candidate(candidate);
  return {};
}

platform::Status PeerConnection::verify_remote_certificate() const {
  return impl_->link->verify_remote_certificate();
}

std::optional<SessionDescription> PeerConnection::local_description() const {
  const Impl& impl = *impl_;
  if (!impl.local_set) return std::nullopt;
  // Works on a copy, so each call writes the candidates known at that moment and impl.local stays
  // without them.
  sdp::AudioSession local = impl.local;
  local.candidates = impl.link->local_candidates();
  // local_set implies a type, and the type "answer" implies remote_offer, since create_answer
  // refuses to run without one. Neither dereference can meet an empty optional.
  if (*impl.local_type == "offer") return SessionDescription{"offer", sdp::write(local, impl.session_id)};
  return SessionDescription{"answer", sdp::write(local, impl.session_id, impl.remote_offer->others,
                                                 impl.remote_offer->audio_index)};
}

asio::awaitable<void> PeerConnection::close(std::chrono::steady_clock::duration limit) {
  Impl& impl = *impl_;
  impl.begin_close();
  // Polled rather than raced against a timer: the network thread's signal and
  // the timer would complete on two threads at once, and a wait on both is
  // not safe against that in Asio 1.22.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The acquire pairs with the release store in begin_close's callback, so what the network thread
  // did before it is visible here.
  while (!impl.stopped->load(std::memory_order_acquire)) {
    const auto now = std::chrono::steady_clock::now();
    // Running out of time is not reported; the destructor's join still waits for the thread.
    if (now >= deadline) break;
    // The last sleep is cut to the time left: with 1 ms to go it sleeps 1 ms, not 2.
    co_await platform::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, close_poll));
  }
}

}  // namespace voice_call
