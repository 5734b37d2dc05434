// An in-process keyring for the outcomes of Identity::prepare: it keeps items
// in memory, counts calls and can be told to fail the ways a real keyring can.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "voice_identity/keyring.hpp"

namespace voice_identity_test {

class FakeKeyring final : public voice_identity::Keyring {
 public:
  // Installation id -> decoded secret bytes.
  std::map<std::string, std::string> items;
  // Every lookup fails with this text (a locked or absent keyring).
  std::optional<std::string> lookup_error;
  // Lookups after the first store fail with this text.
  std::optional<std::string> lookup_error_after_store;
  // store() fails with this text and keeps nothing.
  std::optional<std::string> store_error;
  // What the keyring keeps of a stored secret; nullopt: store "succeeds" but
  // keeps nothing.
  std::function<std::optional<std::string>(const std::string&)> keep =
      [](const std::string& secret) { return secret; };

  int lookups = 0;
  int stores = 0;

  platform::Result<voice_identity::Lookup> lookup(const std::string& id) override {
    ++lookups;
    if (lookup_error) return platform::error(*lookup_error);
    if (stores > 0 && lookup_error_after_store) return platform::error(*lookup_error_after_store);
    auto it = items.find(id);
    if (it == items.end()) return voice_identity::Lookup(voice_identity::NotFound{});
    platform::SecureBuffer secret;
    secret.append(it->second.data(), it->second.size());
    return voice_identity::Lookup(std::move(secret));
  }

  platform::Status store(const std::string& id, const platform::SecureBuffer& seed) override {
    ++stores;
    if (store_error) return platform::error(*store_error);
    if (auto kept = keep(std::string(seed.view()))) items[id] = *kept;
    return {};
  }
};

}  // namespace voice_identity_test
