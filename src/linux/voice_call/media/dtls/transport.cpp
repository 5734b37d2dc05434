/*
 * Runs one DTLS association in memory: receive() feeds a datagram to OpenSSL through one BIO,
 * advance() or read_records() processes it, and flush() packs what OpenSSL wrote to the other BIO
 * and hands it to the send callback. The owner must also call handle_timeout() when next_timeout()
 * falls due, or lost flights are not sent again. The peer's certificate is judged by its
 * fingerprint alone, and make_srtp() needs the connected state. Failed and closed are final:
 * start(), receive(), handle_timeout() and close() then do nothing.
 */
#include "voice_call/media/dtls/transport.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>

#include "voice_call/media/dtls/openssl_error.hpp"
#include "voice_call/media/dtls/record_guard.hpp"
#include "voice_call/media/dtls/record_packer.hpp"
#include "voice_call/media/dtls/retransmission.hpp"
#include "voice_call/media/dtls/srtp_session.hpp"

namespace voice_call::dtls {

namespace {

using Clock = std::chrono::steady_clock;

// ECDHE only (forward secrecy), AEAD only; the RSA suites for peers whose
// certificate is RSA. Browsers offer these for DTLS. No CBC: with
// encrypt-then-MAC, OpenSSL treats one record with a bad MAC as fatal, so a
// single forged datagram would end the call; AEAD records are dropped quietly.
constexpr const char* cipher_list =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* groups = "X25519:P-256:P-384";
constexpr std::string_view exporter_label = "EXTRACTOR-dtls_srtp";  // RFC 5764 4.2
constexpr std::size_t read_chunk = 2048;

// Whole seconds read as such: 10000 ms gives "10 seconds", 1000 ms "1 second", 1500 ms "1500 ms".
std::string describe(std::chrono::milliseconds d) {
  if (d % std::chrono::seconds(1) == std::chrono::milliseconds(0)) {
    const auto seconds = d / std::chrono::seconds(1);
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
  }
  return std::to_string(d.count()) + " ms";
}

// None both when no profile was agreed and when the agreed one is not ours.
std::optional<SrtpProfile> profile_of(SSL* ssl) {
  const SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(ssl);
  if (selected == nullptr) return std::nullopt;
  switch (selected->id) {
    case SRTP_AEAD_AES_128_GCM: return SrtpProfile::aead_aes_128_gcm;
    case SRTP_AES128_CM_SHA1_80: return SrtpProfile::aes128_cm_sha1_80;
    default: return std::nullopt;
  }
}

}  // namespace

std::string_view state_name(State state) {
  switch (state) {
    case State::connecting: return "connecting";
    case State::connected: return "connected";
    case State::failed: return "failed";
    case State::closed: return "closed";
  }
  return "unknown";
}

struct Transport::Impl {
  std::shared_ptr<const Certificate> certificate;
  Role role;
  sdp::Fingerprint expected;
  Send send;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;  // owns both BIOs
  // Named from OpenSSL's side: `in` holds what the peer sent, `out` what is to be sent. Both are
  // borrowed from `ssl` once SSL_set_bio has run and must not be freed here.
  BIO* in = nullptr;
  BIO* out = nullptr;
  State state = State::connecting;
  std::string failure;
  // Set by verify_certificate() during the handshake, so on its own it does not mean that the
  // handshake finished.
  bool verified = false;
  // Lets advance() report the certificate as the cause instead of OpenSSL's general handshake
  // error.
  bool mismatch = false;
  bool started = false;
  bool close_sent = false;
  std::chrono::microseconds first_timer = default_first_retransmission;
  std::chrono::milliseconds time_limit = handshake_time_limit;
  std::optional<Clock::time_point> deadline;

  Impl(std::shared_ptr<const Certificate> c, Role r, sdp::Fingerprint e, Send s)
      : certificate(std::move(c)), role(r), expected(std::move(e)), send(std::move(s)) {}
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Both calls accept null, so a create() that stops halfway cleans up through here too.
  ~Impl() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }

  bool done() const { return state == State::failed || state == State::closed; }

  // The first call wins: a server's limit runs from start() or from the first datagram, whichever
  // comes earlier, and later datagrams do not extend it.
  void arm_deadline() {
    if (!deadline && state == State::connecting) deadline = Clock::now() + time_limit;
  }

  // Everything OpenSSL wrote since the last call goes out, in datagrams that
  // keep to the MTU.
  void flush() {
    char* data = nullptr;
    const long pending = BIO_get_mem_data(out, &data);
    if (pending <= 0) return;
    // `data` points into the BIO's own memory; the packed datagrams are copies, so the BIO can be
    // emptied before they are sent.
    const auto datagrams = pack_records(
        {reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(pending)});
    (void)BIO_reset(out);
    for (const auto& datagram : datagrams) send(datagram);
  }

  // Callers build `why` from the OpenSSL error queue before this clears it. Nothing is sent here:
  // an alert OpenSSL has written leaves with the caller's next flush().
  void fail(std::string why) {
    ERR_clear_error();
    state = State::failed;
    failure = std::move(why);
    deadline.reset();
  }

  // Takes the handshake as far as the received bytes allow. Success still has to pass the
  // certificate and SRTP checks before the state becomes connected.
  void advance() {
    // SSL_get_error also looks at this thread's error queue, so a leftover entry from another call
    // would make a plain "want read" look fatal.
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl);
    if (result == 1) {
      // The verify callback has run for the leaf; a handshake that got past it
      // some other way (no certificate at all) is no match either.
      if (!verified || SSL_get0_peer_certificate(ssl) == nullptr) {
        verified = false;
        fail(std::string(certificate_mismatch));
        return;
      }
      if (!profile_of(ssl)) {
        fail("The secure connection could not be set up: the other device offered no SRTP "
             "protection we support");
        return;
      }
      // Set before reading on, because read_records() may move the state to closed or failed.
      state = State::connected;
      deadline.reset();
      read_records();  // anything that came in the same datagram as the last flight
      return;
    }
    const int error = SSL_get_error(ssl, result);
    // The usual result between flights: the peer's next datagram or the timer continues the
    // handshake.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
    if (mismatch) {
      fail(std::string(certificate_mismatch));
    } else {
      fail("The secure connection could not be set up: " +
           take_openssl_error("the handshake failed"));
    }
  }

  // Reads until OpenSSL wants more input, which lets it process alerts and repeated handshake
  // records too; application data is thrown away.
  void read_records() {
    unsigned char buffer[read_chunk];
    for (;;) {
      ERR_clear_error();
      const int result = SSL_read(ssl, buffer, sizeof buffer);
      // Application data would be a data channel, which this path never opens.
      if (result > 0) continue;
      const int error = SSL_get_error(ssl, result);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return;
      if (error == SSL_ERROR_ZERO_RETURN) {
        // The other side said close_notify; answering it is good manners.
        if (!close_sent) {
          // The answer only lands in the `out` BIO here; the flush() at the end of receive() or
          // start() sends it.
          close_sent = true;
          (void)SSL_shutdown(ssl);
        }
        ERR_clear_error();
        state = State::closed;
        return;
      }
      fail("The secure connection failed: " + take_openssl_error("a record could not be read"));
      return;
    }
  }
};

namespace {

// OpenSSL calls this with the timer that just ran out, in microseconds: 150000 gives 300000, and
// so on up to 3000000.
unsigned int retransmission_timer(SSL* ssl, unsigned int expired_us) {
  const auto* impl = static_cast<const Transport::Impl*>(SSL_get_app_data(ssl));
  // 0: a new flight starts its timer.
  if (expired_us == 0) return static_cast<unsigned int>(impl->first_timer.count());
  return static_cast<unsigned int>(
      next_retransmission(std::chrono::microseconds(expired_us)).count());
}

// The certificate is self-signed: trust comes from the fingerprint the other
// side's description named, and from nothing else.
int verify_certificate(X509_STORE_CTX* store, void* arg) {
  auto* impl = static_cast<Transport::Impl*>(arg);
  const X509* peer = X509_STORE_CTX_get0_cert(store);
  // Hashed with the algorithm the description named, as digests of different algorithms cannot be
  // compared. A certificate that yields no fingerprint counts as a mismatch.
  const auto presented = fingerprint_of(peer, impl->expected.algorithm);
  if (!presented || !same_fingerprint(*presented, impl->expected)) {
    impl->mismatch = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
    // Returning 0 makes OpenSSL abort the handshake, which advance() then sees as an error.
    return 0;
  }
  impl->verified = true;
  return 1;
}

platform::Error setup_failed(const char* step) {
  return platform::error(std::string("The secure connection could not be prepared (") + step +
                         "): " + take_openssl_error("unknown error"));
}

}  // namespace

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Transport::~Transport() = default;

platform::Result<std::unique_ptr<Transport>> Transport::create(
    std::shared_ptr<const Certificate> certificate, Role role, sdp::Fingerprint expected_remote,
    Send send) {
  if (!certificate || !send) return platform::error("The secure connection has nothing to use");
  // The Impl is on the heap from the start because its address goes to the verify callback and the
  // SSL's app data; moving the unique_ptr later does not change it. Each early return below frees
  // what was built so far.
  auto impl =
      std::make_unique<Impl>(std::move(certificate), role, std::move(expected_remote), std::move(send));
  ERR_clear_error();
  impl->ctx = SSL_CTX_new(DTLS_method());
  SSL_CTX* ctx = impl->ctx;
  if (ctx == nullptr) return setup_failed("context");
  // The same minimum and maximum pin the association to DTLS 1.2.
  if (SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, cipher_list) != 1 || SSL_CTX_set1_groups_list(ctx, groups) != 1) {
    return setup_failed("ciphers");
  }
  if (SSL_CTX_use_certificate(ctx, impl->certificate->x509()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, impl->certificate->key()) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    return setup_failed("certificate");
  }
  // Both ends must show a certificate: the server asks for the client's.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // Replaces OpenSSL's own chain check, which a self-signed certificate would not pass.
  SSL_CTX_set_cert_verify_callback(ctx, verify_certificate, impl.get());
  // Unlike its neighbours, this returns 0 on success.
  if (SSL_CTX_set_tlsext_use_srtp(ctx, offered_srtp_profiles) != 0) return setup_failed("SRTP");
  // No MTU discovery on a memory BIO; no resumption, so that every handshake
  // shows a certificate to check.
  SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);

  impl->ssl = SSL_new(ctx);
  SSL* ssl = impl->ssl;
  if (ssl == nullptr) return setup_failed("connection");
  SSL_set_app_data(ssl, impl.get());
  impl->in = BIO_new(BIO_s_mem());
  impl->out = BIO_new(BIO_s_mem());
  if (impl->in == nullptr || impl->out == nullptr) {
    // The SSL does not own the BIOs yet, so they are freed here; BIO_free accepts null for the one
    // that failed.
    BIO_free(impl->in);
    BIO_free(impl->out);
    return setup_failed("buffers");
  }
  // An empty buffer means "wait for more", not the end of the stream.
  BIO_set_mem_eof_return(impl->in, -1);
  BIO_set_mem_eof_return(impl->out, -1);
  // From here SSL_free releases both BIOs.
  SSL_set_bio(ssl, impl->in, impl->out);
  // The memory BIO adds nothing, so the link MTU is the records' limit.
  DTLS_set_link_mtu(ssl, static_cast<long>(datagram_limit));
  DTLS_set_timer_cb(ssl, retransmission_timer);
  if (role == Role::client) {
    SSL_set_connect_state(ssl);
  } else {
    SSL_set_accept_state(ssl);
  }
  return std::unique_ptr<Transport>(new Transport(std::move(impl)));
}

void Transport::start() {
  Impl& t = *impl_;
  // A second start() must not send another first flight or touch the deadline.
  if (t.started || t.done()) return;
  t.started = true;
  t.arm_deadline();
  // A server has nothing to say until the client's hello arrives through receive().
  if (t.role == Role::client) t.advance();
  t.flush();
}

void Transport::receive(std::span<const std::uint8_t> datagram) {
  Impl& t = *impl_;
  if (t.done() || datagram.empty()) return;
  // Null until a cipher has been negotiated, in which case NID_undef is passed on. A datagram the
  // guard reports is dropped whole, before OpenSSL sees it and before it can start the time limit.
  const SSL_CIPHER* cipher = SSL_get_current_cipher(t.ssl);
  if (has_short_sealed_record(
          datagram, sealed_record_minimum(cipher ? SSL_CIPHER_get_cipher_nid(cipher) : NID_undef))) {
    return;
  }
  t.arm_deadline();
  // A memory BIO is a byte stream without datagram edges, so each datagram is written, processed
  // and cleared before the next one.
  if (BIO_write(t.in, datagram.data(), static_cast<int>(datagram.size())) <= 0) return;
  if (t.state == State::connecting) {
    t.advance();
  } else {
    // After the handshake this handles a close_notify, an alert or the peer repeating its last
    // flight.
    t.read_records();
  }
  t.flush();
  // Whatever the record layer left unread belongs to no later datagram.
  (void)BIO_reset(t.in);
}

std::optional<std::chrono::steady_clock::time_point> Transport::next_timeout() const {
  const Impl& t = *impl_;
  if (t.done()) return std::nullopt;
  std::optional<Clock::time_point> due;
  timeval remaining{};
  if (DTLSv1_get_timeout(t.ssl, &remaining) == 1) {
    // OpenSSL gives the time left, the owner's loop wants a point in time.
    due = Clock::now() + std::chrono::seconds(remaining.tv_sec) +
          std::chrono::microseconds(remaining.tv_usec);
  }
  // The earlier of the two wins: with 150 ms left on the flight and 10 s on the handshake, the
  // flight's timer is returned.
  if (t.state == State::connecting && t.deadline) due = due ? std::min(*due, *t.deadline) : *t.deadline;
  return due;
}

void Transport::handle_timeout() {
  Impl& t = *impl_;
  if (t.done()) return;
  // Checked before the retransmission, so a handshake out of time does not send its flight once
  // more.
  if (t.state == State::connecting && t.deadline && Clock::now() >= *t.deadline) {
    t.fail("The secure connection was not set up within " + describe(t.time_limit));
    return;
  }
  ERR_clear_error();
  // Does nothing if the flight's timer has not run out yet, so an early call is harmless.
  // Otherwise OpenSSL writes the flight to `out` again, and flush() sends it; a negative result
  // means it gave up.
  if (DTLSv1_handle_timeout(t.ssl) < 0) {
    t.fail("The secure connection could not be set up: " +
           take_openssl_error("the other device stopped answering"));
  }
  t.flush();
}

void Transport::set_round_trip(std::chrono::milliseconds rtt) {
  // Used when the next flight starts; a timer already running keeps its length.
  impl_->first_timer = first_retransmission(rtt);
}

void Transport::set_time_limit(std::chrono::milliseconds limit) {
  impl_->time_limit = limit;
}

State Transport::state() const { return impl_->state; }
const std::string& Transport::failure() const { return impl_->failure; }

bool Transport::remote_certificate_verified() const {
  // The state is needed as well, since the certificate is checked before the handshake ends. After
  // close() this is false again.
  return impl_->verified && impl_->state == State::connected;
}

std::optional<SrtpProfile> Transport::srtp_profile() const {
  // The profile is picked in the hello messages, before the handshake is authenticated, so it is
  // held back until the end.
  if (!SSL_is_init_finished(impl_->ssl)) return std::nullopt;
  return profile_of(impl_->ssl);
}

void Transport::close() {
  Impl& t = *impl_;
  if (t.done()) return;
  // Before the handshake is done there is no association to close, so nothing is sent.
  if (t.state == State::connected && !t.close_sent) {
    t.close_sent = true;
    ERR_clear_error();
    (void)SSL_shutdown(t.ssl);
    ERR_clear_error();
    t.flush();
  }
  // Does not wait for the peer's own close_notify; a datagram arriving later is ignored by
  // receive().
  t.state = State::closed;
  t.deadline.reset();
}

platform::Result<std::unique_ptr<SrtpSession>> Transport::make_srtp() const {
  const Impl& t = *impl_;
  if (t.state != State::connected) return platform::error("The secure connection is not set up");
  const auto profile = profile_of(t.ssl);
  if (!profile) return platform::error("The secure connection negotiated no SRTP protection");
  const auto lengths = key_lengths(*profile);
  // 56 bytes for GCM, 60 for CM: both ends' keys and salts.
  platform::SecureBuffer material(2 * (lengths.key + lengths.salt));
  ERR_clear_error();
  // Both ends must export with the same label, the same length and no context, or their keys
  // differ. The label's size leaves out the terminating zero.
  if (SSL_export_keying_material(t.ssl, material.data(), material.size(), exporter_label.data(),
                                 exporter_label.size(), nullptr, 0, 0) != 1) {
    return platform::error("SRTP keys could not be derived: " +
                           take_openssl_error("the exporter failed"));
  }
  // The role tells which half is ours; both ends export the same bytes.
  auto keys = split_keying_material({material.data(), material.size()}, *profile, t.role);
  if (!keys) return platform::error("SRTP keys could not be derived");
  return SrtpSession::create(*keys);
}

}  // namespace voice_call::dtls
