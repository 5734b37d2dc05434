/*
 * Makes a self-signed certificate around a fresh P-256 key, and turns certificate digests into the
 * colon-separated hex text that session descriptions carry. generate() fills one Impl step by
 * step, and a failing step returns an error while the owning pointers free what was made so far.
 * The fingerprint is computed once, from the signed certificate, and kept beside it.
 * fingerprint_of() also serves certificates made elsewhere, and same_fingerprint() compares two
 * results.
 */
#include "voice_call/media/dtls/certificate.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "voice_call/media/dtls/openssl_error.hpp"

namespace voice_call::dtls {

namespace {

using namespace std::chrono_literals;

// The subject is never shown or checked: the fingerprint is the identity.
constexpr const char* common_name = "quorbit-call";
constexpr auto valid_before_now = 24h;
constexpr auto valid_after_now = 365 * 24h;
// RFC 5280 4.1.2.2: positive, at most 20 octets; 64 random bits make a clash
// between two of our certificates as unlikely as it needs to be.
constexpr int serial_bits = 64;

struct KeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct BnFree { void operator()(BIGNUM* p) const { BN_free(p); } };

// Empties OpenSSL's error queue into the message, so call it right after the failing step, before
// another OpenSSL call can add to the queue.
platform::Error failed(const char* step) {
  return platform::error(std::string("The call's security certificate could not be made (") +
                         step + "): " + take_openssl_error("unknown error"));
}

// Matches lower-case names only, so the caller passes the name through lower() first; null marks
// an algorithm that is not supported.
const EVP_MD* digest_named(const std::string& algorithm) {
  if (algorithm == "sha-1") return EVP_sha1();
  if (algorithm == "sha-224") return EVP_sha224();
  if (algorithm == "sha-256") return EVP_sha256();
  if (algorithm == "sha-384") return EVP_sha384();
  if (algorithm == "sha-512") return EVP_sha512();
  return nullptr;
}

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 0x7F can become.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

struct Certificate::Impl {
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::unique_ptr<X509, X509Free> x509;
  sdp::Fingerprint fingerprint;
};

Certificate::Certificate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Certificate::~Certificate() = default;

const sdp::Fingerprint& Certificate::fingerprint() const { return impl_->fingerprint; }
x509_st* Certificate::x509() const { return impl_->x509.get(); }
evp_pkey_st* Certificate::key() const { return impl_->key.get(); }

platform::Result<std::shared_ptr<const Certificate>> Certificate::generate() {
  auto impl = std::make_unique<Impl>();
  impl->key.reset(EVP_EC_gen("P-256"));
  if (!impl->key) return failed("key");
  impl->x509.reset(X509_new());
  X509* x = impl->x509.get();
  if (x == nullptr) return failed("certificate");

  std::unique_ptr<BIGNUM, BnFree> serial(BN_new());
  if (!serial || BN_rand(serial.get(), serial_bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) == nullptr) {
    return failed("serial number");
  }
  X509_NAME* name = X509_get_subject_name(x);
  const auto seconds = [](auto d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  // Both times are offsets from now, -86400 and 31536000 seconds. The issuer is copied from the
  // subject, so the CN entry must be added first, or the two names would differ and the
  // certificate would not be self-issued.
  if (X509_set_version(x, X509_VERSION_3) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(x), -seconds(valid_before_now)) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(x), seconds(valid_after_now)) == nullptr ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(x, name) != 1 || X509_set_pubkey(x, impl->key.get()) != 1) {
    return failed("fields");
  }
  // Signing comes after the fields are set, since the signature covers them. X509_sign returns the
  // signature's size, so 0 means failure.
  if (X509_sign(x, impl->key.get(), EVP_sha256()) == 0) return failed("signature");

  auto fingerprint = fingerprint_of(x, "sha-256");
  if (!fingerprint) return failed("fingerprint");
  impl->fingerprint = std::move(*fingerprint);
  // The constructor is private, so std::make_shared could not reach it.
  return std::shared_ptr<const Certificate>(new Certificate(std::move(impl)));
}

std::optional<sdp::Fingerprint> fingerprint_of(const x509_st* certificate,
                                               const std::string& algorithm) {
  const std::string name = lower(algorithm);
  const EVP_MD* md = digest_named(name);
  if (md == nullptr || certificate == nullptr) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, md, digest, &length) != 1) return std::nullopt;
  constexpr char hex[] = "0123456789ABCDEF";
  std::string value;
  // Two hex digits per byte and a colon between bytes: 32 SHA-256 bytes give 95 characters, within
  // the 96 reserved.
  value.reserve(length * 3);
  for (unsigned int i = 0; i < length; ++i) {
    if (i != 0) value += ':';
    value += hex[digest[i] >> 4];
    value += hex[digest[i] & 0x0f];
  }
  return sdp::Fingerprint{name, std::move(value)};
}

bool same_fingerprint(const sdp::Fingerprint& a, const sdp::Fingerprint& b) {
  return lower(a.algorithm) == lower(b.algorithm) && lower(a.value) == lower(b.value);
}

}  // namespace voice_call::dtls
