// The process's DTLS certificate: made once, shared by every call's transport,
// trusted by the other side only through the fingerprint in our description.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/result.hpp"
#include "voice_call/media/sdp/description.hpp"

// OpenSSL's handle types, declared so that this header needs none of its headers.
struct x509_st;
struct evp_pkey_st;

namespace voice_call::dtls {

class Certificate {
 public:
  // ECDSA P-256 (what browsers make for WebRTC), self-signed, valid from a
  // day back (clocks of two devices differ) to a year ahead.
  static platform::Result<std::shared_ptr<const Certificate>> generate();

  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  ~Certificate();

  const sdp::Fingerprint& fingerprint() const;  // {"sha-256", "AB:CD:..."}

  // For the transport's SSL context; owned here.
  x509_st* x509() const;
  evp_pkey_st* key() const;

 private:
  struct Impl;
  explicit Certificate(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The fingerprint of a certificate in `algorithm` ("sha-1", "sha-224",
// "sha-256", "sha-384", "sha-512", in any case; given back in lower case);
// none for any other name.
std::optional<sdp::Fingerprint> fingerprint_of(const x509_st* certificate,
                                               const std::string& algorithm);

// Whether two fingerprints name the same digest (hex compared without regard to case).
bool same_fingerprint(const sdp::Fingerprint& a, const sdp::Fingerprint& b);

}  // namespace voice_call::dtls
