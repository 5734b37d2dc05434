/*
 * Keeps seeds in a map, copying their bytes in and out, and prepares an identity against such a
 * keyring.
 */
#include "support/test_identity.hpp"

#include <stdexcept>

namespace test_support {

platform::Result<voice_identity::Lookup> MemoryKeyring::lookup(const std::string& id) {
  auto it = items.find(id);
  // A missing id is a successful result that holds NotFound, not an error.
  if (it == items.end()) return voice_identity::Lookup(voice_identity::NotFound{});
  platform::SecureBuffer secret;
  secret.append(it->second.data(), it->second.size());
  return voice_identity::Lookup(std::move(secret));
}

platform::Status MemoryKeyring::store(const std::string& id, const platform::SecureBuffer& seed) {
  ++stores;
  items[id] = std::string(seed.view());
  return {};
}

voice_identity::Identity make_identity(const std::filesystem::path& state_root) {
  // Lives only for this call, so a second call on the same state root starts with an empty
  // keyring.
  MemoryKeyring keyring;
  auto identity = voice_identity::Identity::prepare(state_root, keyring);
  if (!identity) throw std::runtime_error("test identity: " + identity.message());
  return std::move(*identity);
}

}  // namespace test_support
