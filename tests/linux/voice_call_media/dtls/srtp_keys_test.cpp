/*
 * Checks how exporter output is cut into the two directions' SRTP keys, for both profiles and both
 * roles. Each side's local half must equal the other side's remote half, and each half is a key
 * followed by its salt although the two lie apart in the material.
 */
#include "voice_call/media/dtls/srtp_keys.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace voice_call::dtls {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const platform::SecureBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

// The longest call here asks for 61 bytes from 0, so no value repeats.
Bytes range(std::uint8_t from, std::size_t n) {
  Bytes r(n);
  std::iota(r.begin(), r.end(), from);
  return r;
}

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SrtpKeys, CutsTheExporterOutputAsClientKeyServerKeyClientSaltServerSalt) {
  struct Case {
    SrtpProfile profile;
    std::size_t key, salt;
  };
  for (const auto& c : {Case{SrtpProfile::aes128_cm_sha1_80, 16, 14},
                        Case{SrtpProfile::aead_aes_128_gcm, 16, 12}}) {
    SCOPED_TRACE(srtp_profile_name(c.profile));
    // Byte i of the material has value i: each piece shows where it came from.
    const Bytes material = range(0, 2 * (c.key + c.salt));
    // With a 16-byte key and 14-byte salt, the client takes bytes 0-15 and 32-45, the server 16-31
    // and 46-59.
    const Bytes client = join(range(0, c.key), range(static_cast<std::uint8_t>(2 * c.key), c.salt));
    const Bytes server = join(range(static_cast<std::uint8_t>(c.key), c.key),
                              range(static_cast<std::uint8_t>(2 * c.key + c.salt), c.salt));

    auto as_client = split_keying_material(material, c.profile, Role::client);
    ASSERT_TRUE(as_client);
    EXPECT_EQ(bytes_of(as_client->local), client);
    EXPECT_EQ(bytes_of(as_client->remote), server);
    auto as_server = split_keying_material(material, c.profile, Role::server);
    ASSERT_TRUE(as_server);
    EXPECT_EQ(bytes_of(as_server->local), server);
    EXPECT_EQ(bytes_of(as_server->remote), client);

    // Material one byte short or long is refused, not cut to fit.
    EXPECT_FALSE(split_keying_material(range(0, material.size() - 1), c.profile, Role::client));
    EXPECT_FALSE(split_keying_material(range(0, material.size() + 1), c.profile, Role::client));
  }
}

}  // namespace
}  // namespace voice_call::dtls
