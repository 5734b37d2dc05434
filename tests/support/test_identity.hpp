// A device identity for tests, prepared on a temporary state root with an
// in-process keyring instead of the desktop's.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "voice_identity/identity.hpp"

namespace test_support {

class MemoryKeyring final : public voice_identity::Keyring {
 public:
  platform::Result<voice_identity::Lookup> lookup(const std::string& installation_id) override;
  platform::Status store(const std::string& installation_id,
                         const platform::SecureBuffer& seed) override;
  std::map<std::string, std::string> items;  // installation id -> seed bytes
  int stores = 0;
};

voice_identity::Identity make_identity(const std::filesystem::path& state_root);

}  // namespace test_support
