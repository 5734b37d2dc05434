// The SRTP master keys and salts of one association, cut from the DTLS
// exporter's output as RFC 5764 4.2 lays it out:
//   client key | server key | client salt | server salt
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/secure_buffer.hpp"
#include "voice_call/media/dtls/role.hpp"

namespace voice_call::dtls {

// The protection profiles we offer (RFC 5764 4.1.2, RFC 7714 14.2), in our
// order of preference: GCM first, as libsrtp on NSS protects and unprotects a
// voice packet with it in 1.3 us against 3.2 us, for 6 bytes more a packet.
// (Chromium lists CM_SHA1_80 first, GCM after it.)
enum class SrtpProfile { aead_aes_128_gcm, aes128_cm_sha1_80 };
std::string_view srtp_profile_name(SrtpProfile profile);  // "SRTP_AEAD_AES_128_GCM", ...
// The "use_srtp" list for OpenSSL.
inline constexpr const char* offered_srtp_profiles = "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80";

struct SrtpKeyLengths {
  std::size_t key, salt;
};
SrtpKeyLengths key_lengths(SrtpProfile profile);

struct SrtpKeys {
  SrtpProfile profile;
  platform::SecureBuffer local;   // our master key then salt, for what we send
  platform::SecureBuffer remote;  // the other side's, for what we receive
};

// `material` must be 2 * (key + salt) bytes of the profile; none otherwise.
std::optional<SrtpKeys> split_keying_material(std::span<const std::uint8_t> material,
                                              SrtpProfile profile, Role role);

}  // namespace voice_call::dtls
