// The device identity: an installation id, and an Ed25519 key whose 32-byte
// seed lives in the desktop keyring. Created only on a true first run; every
// other inconsistent state refuses to start rather than replace the identity.
#pragma once

#include <array>
#include <asio.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/secure_buffer.hpp"
#include "voice_identity/base64.hpp"
#include "voice_identity/https_client.hpp"
#include "voice_identity/keyring.hpp"
#include "voice_identity/state_files.hpp"

namespace voice_identity {

inline constexpr std::size_t seed_bytes = 32;
using PublicKey = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

class Identity {
 public:
  // Prepares the identity under platform::state_root() with the desktop
  // keyring (secret-tool under timeout).
  static platform::Result<Identity> prepare();
  // The same against a given state root and keyring (a seam for tests).
  static platform::Result<Identity> prepare(const std::filesystem::path& state_root,
                                            Keyring& keyring);

  Identity(Identity&&) noexcept;
  Identity& operator=(Identity&&) noexcept;
  ~Identity();

  const std::string& installation_id() const { return installation_id_; }
  const PublicKey& public_key() const { return public_key_; }
  // Plain Ed25519 (RFC 8032) signature of `message`.
  Signature sign(std::string_view message) const;

  // One signed request to the signaling service with this identity's client,
  // on the awaiting coroutine's executor; abandoning the wait abandons the
  // request (see transport.hpp).
  asio::awaitable<platform::Result<platform::json>> send(std::string route,
                                                         platform::json body) const;
  // The same, driven to completion on `runtime` from the calling thread.
  platform::Result<platform::json> request(platform::Runtime& runtime, std::string route,
                                           platform::json body) const;

 private:
  Identity() = default;
  std::string installation_id_;
  PublicKey public_key_{};
  platform::SecureBuffer secret_key_;  // libsodium's 64-byte form: seed then public key
  std::optional<HttpsClient> client_;  // one per identity, shared by all its requests
};

}  // namespace voice_identity
