/*
 * Names the SRTP profiles, gives their key and salt lengths, and cuts the DTLS exporter's output
 * into a local and a remote half.
 */
#include "voice_call/media/dtls/srtp_keys.hpp"

namespace voice_call::dtls {

std::string_view srtp_profile_name(SrtpProfile profile) {
  switch (profile) {
    case SrtpProfile::aead_aes_128_gcm: return "SRTP_AEAD_AES_128_GCM";
    case SrtpProfile::aes128_cm_sha1_80: return "SRTP_AES128_CM_SHA1_80";
  }
  return "unknown";
}

SrtpKeyLengths key_lengths(SrtpProfile profile) {
  // RFC 5764 4.1.2 (112-bit salt) and RFC 7714 12 (96-bit salt).
  return profile == SrtpProfile::aead_aes_128_gcm ? SrtpKeyLengths{16, 12}
                                                  : SrtpKeyLengths{16, 14};
}

std::optional<SrtpKeys> split_keying_material(std::span<const std::uint8_t> material,
                                              SrtpProfile profile, Role role) {
  const auto [key, salt] = key_lengths(profile);
  // The exact size keeps the pointers below inside the material: GCM needs 2 * (16 + 12) = 56
  // bytes, CM 2 * (16 + 14) = 60.
  if (material.size() != 2 * (key + salt)) return std::nullopt;
  const std::uint8_t* client_key = material.data();
  const std::uint8_t* server_key = client_key + key;
  const std::uint8_t* client_salt = server_key + key;
  const std::uint8_t* server_salt = client_salt + salt;
  SrtpKeys keys{profile, {}, {}};
  // Each end sends with the keys of its own role, so the client's local half equals the server's
  // remote one.
  const bool client = role == Role::client;
  keys.local.append(client ? client_key : server_key, key);
  keys.local.append(client ? client_salt : server_salt, salt);
  keys.remote.append(client ? server_key : client_key, key);
  keys.remote.append(client ? server_salt : client_salt, salt);
  return keys;
}

}  // namespace voice_call::dtls
