// Where the device key's seed is kept: the desktop keyring, reached through
// secret-tool under timeout. An interface so that tests can stand in for the
// keyring where the real one cannot be made to fail.
#pragma once

#include <string>
#include <variant>

#include "platform/result.hpp"
#include "platform/secure_buffer.hpp"

namespace voice_identity {

inline constexpr const char* keyring_label = "Quorbit device identity";
inline constexpr const char* keyring_unavailable_text =
    "Ubuntu keyring unavailable or locked. Log into the desktop and unlock Passwords and Keys; "
    "no replacement key was created.";
inline constexpr const char* keyring_store_failed_text =
    "Could not save device identity in Ubuntu keyring";

struct NotFound {};
// The decoded secret (any length), or not found.
using Lookup = std::variant<platform::SecureBuffer, NotFound>;

class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual platform::Result<Lookup> lookup(const std::string& installation_id) = 0;
  virtual platform::Status store(const std::string& installation_id,
                                 const platform::SecureBuffer& seed) = 0;
};

// The desktop keyring through the configured timeout and secret-tool paths
// and the build's application identifier.
class SecretToolKeyring final : public Keyring {
 public:
  platform::Result<Lookup> lookup(const std::string& installation_id) override;
  platform::Status store(const std::string& installation_id,
                         const platform::SecureBuffer& seed) override;
};

}  // namespace voice_identity
