/*
 * Protects and unprotects RTP and RTCP packets in place with two libsrtp sessions, one per
 * direction. create() initialises the library, checks the key sizes and builds both sessions from
 * the local and remote keys. The four packet methods then differ only in the session, the libsrtp
 * function, the smallest size and the spare room they pass to apply(). The two sessions share no
 * state here, and a failure in either one leaves no half-built object behind.
 */
#include "voice_call/media/dtls/srtp_session.hpp"

#include <srtp2/srtp.h>

#include <climits>
#include <mutex>
#include <string>

namespace voice_call::dtls {

namespace {

// Reordering on a jittery path stays far inside this (1024 packets are 20 s
// of audio); libsrtp's default of 128 is what browsers raised for video.
constexpr unsigned long replay_window = 1024;
// The fixed part of an RTP header, before any CSRC entries or extension; anything shorter cannot
// be a packet.
constexpr std::size_t rtp_header = 12;
// The common RTCP header (4 bytes) and the sender's SSRC (4 bytes).
constexpr std::size_t rtcp_header = 8;
// libsrtp writes its tag (and for SRTCP the 4-byte index) after the packet.
constexpr std::size_t trailer_room = SRTP_MAX_TRAILER_LEN + 4;

std::string status_text(srtp_err_status_t status) {
  switch (status) {
    case srtp_err_status_ok: return "ok";
    case srtp_err_status_bad_param: return "bad parameter";
    case srtp_err_status_alloc_fail: return "out of memory";
    case srtp_err_status_init_fail: return "initialisation failed";
    case srtp_err_status_auth_fail: return "authentication failed";
    case srtp_err_status_cipher_fail: return "cipher failed";
    case srtp_err_status_replay_fail: return "replayed packet";
    case srtp_err_status_replay_old: return "packet older than the replay window";
    case srtp_err_status_no_ctx: return "no stream for the packet";
    case srtp_err_status_key_expired: return "key expired";
    case srtp_err_status_parse_err: return "malformed packet";
    default: return "status " + std::to_string(static_cast<int>(status));
  }
}

platform::Error failed(const char* what, srtp_err_status_t status) {
  return platform::error(std::string(what) + ": " + status_text(status));
}

// srtp_init runs once per process and its result is kept, so if it fails every later create()
// reports the same status. call_once makes threads that arrive meanwhile wait for that result.
srtp_err_status_t library_status() {
  static srtp_err_status_t status = srtp_err_status_fail;
  static std::once_flag once;
  std::call_once(once, [] { status = srtp_init(); });
  return status;
}

struct SrtpFree {
  void operator()(srtp_ctx_t_* s) const { srtp_dealloc(s); }
};
using SrtpHandle = std::unique_ptr<srtp_ctx_t_, SrtpFree>;

// One policy covers both RTP and RTCP of a direction. The key buffer must hold the master key
// followed directly by the salt, since libsrtp gets a bare pointer and takes the lengths from the
// policy.
platform::Result<SrtpHandle> make_session(SrtpProfile profile, const platform::SecureBuffer& key,
                                          srtp_ssrc_type_t direction) {
  srtp_policy_t policy{};
  if (profile == SrtpProfile::aead_aes_128_gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  }
  // A wildcard type makes this policy a template: libsrtp sets up a stream from it when a new SSRC
  // first appears, so no SSRC has to be known here.
  policy.ssrc.type = direction;
  // libsrtp copies the key into its own contexts (and clears those on dealloc).
  policy.key = const_cast<unsigned char*>(key.data());
  policy.window_size = replay_window;
  // Our sender never sends a sequence number twice (no retransmission is
  // negotiated), so a repeat would only reuse a keystream: refuse it.
  policy.allow_repeat_tx = 0;
  policy.next = nullptr;
  srtp_t session = nullptr;
  const srtp_err_status_t status = srtp_create(&session, &policy);
  if (status != srtp_err_status_ok) return failed("SRTP could not be set up", status);
  return SrtpHandle(session);
}

using Operation = srtp_err_status_t (*)(srtp_t, void*, int*);

// `growth` is the spare room the operation may write into after the packet: trailer_room when
// protecting, 0 when unprotecting, which only shortens it. `length` goes in as the packet's size
// and comes back as the result's.
platform::Status apply(srtp_t session, Operation operation, std::vector<std::uint8_t>& packet,
                       std::size_t minimum, std::size_t growth, const char* what) {
  // libsrtp counts in int, so the packet and its spare room together must fit in one.
  if (packet.size() < minimum || packet.size() > INT_MAX - growth) {
    return failed(what, srtp_err_status_bad_param);
  }
  int length = static_cast<int>(packet.size());
  // Growing may move the vector's storage, so data() is taken only after this.
  packet.resize(packet.size() + growth);
  const srtp_err_status_t status = operation(session, packet.data(), &length);
  if (status != srtp_err_status_ok) {
    // Only the size is put back; the operation works in place, so the bytes need not be what they
    // were.
    packet.resize(packet.size() - growth);
    return failed(what, status);
  }
  // Cuts off the unused room: a 172-byte RTP packet becomes 188 bytes with GCM's 16-byte tag, or
  // 182 with the 10-byte SHA-1 one.
  packet.resize(static_cast<std::size_t>(length));
  return {};
}

}  // namespace

struct SrtpSession::Impl {
  SrtpProfile profile;
  SrtpHandle outbound, inbound;
};

SrtpSession::SrtpSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SrtpSession::~SrtpSession() = default;

SrtpProfile SrtpSession::profile() const { return impl_->profile; }

platform::Result<std::unique_ptr<SrtpSession>> SrtpSession::create(const SrtpKeys& keys) {
  if (const auto status = library_status(); status != srtp_err_status_ok) {
    return failed("SRTP could not be initialised", status);
  }
  const auto lengths = key_lengths(keys.profile);
  // Checked here because make_session() passes no length on: a short buffer would be read past its
  // end.
  if (keys.local.size() != lengths.key + lengths.salt ||
      keys.remote.size() != lengths.key + lengths.salt) {
    return failed("SRTP could not be set up", srtp_err_status_bad_param);
  }
  auto outbound = make_session(keys.profile, keys.local, ssrc_any_outbound);
  if (!outbound) return outbound.error();
  // If this one fails, the outbound handle frees its session on return.
  auto inbound = make_session(keys.profile, keys.remote, ssrc_any_inbound);
  if (!inbound) return inbound.error();
  auto impl = std::make_unique<Impl>(
      Impl{keys.profile, std::move(outbound).value(), std::move(inbound).value()});
  return std::unique_ptr<SrtpSession>(new SrtpSession(std::move(impl)));
}

platform::Status SrtpSession::protect_rtp(std::vector<std::uint8_t>& packet) {
  return apply(impl_->outbound.get(), srtp_protect, packet, rtp_header, trailer_room,
               "SRTP protect failed");
}

platform::Status SrtpSession::unprotect_rtp(std::vector<std::uint8_t>& packet) {
  return apply(impl_->inbound.get(), srtp_unprotect, packet, rtp_header, 0,
               "SRTP unprotect failed");
}

platform::Status SrtpSession::protect_rtcp(std::vector<std::uint8_t>& packet) {
  return apply(impl_->outbound.get(), srtp_protect_rtcp, packet, rtcp_header, trailer_room,
               "SRTCP protect failed");
}

platform::Status SrtpSession::unprotect_rtcp(std::vector<std::uint8_t>& packet) {
  return apply(impl_->inbound.get(), srtp_unprotect_rtcp, packet, rtcp_header, 0,
               "SRTCP unprotect failed");
}

}  // namespace voice_call::dtls
