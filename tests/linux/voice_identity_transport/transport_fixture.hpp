// What the transport tests share: identities made from chosen seeds through
// an in-memory keyring, a capture of the event lines, the reference
// signaling service with its test certificates, and a runtime to await on.
#pragma once

#include "support/test_identity.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/runtime.hpp"
#include "platform/unique_fd.hpp"
#include "support/signaling_service.hpp"
#include "support/temp_dir.hpp"
#include "voice_identity/https_client.hpp"
#include "voice_identity/identity.hpp"
#include "voice_identity/keyring.hpp"

namespace transport_test {

using namespace std::chrono_literals;

using test_support::MemoryKeyring;

// A prepared identity on a state root of its own. With a seed and an id, the
// keyring already holds that seed for that id; without, it is a first run.
struct TestIdentity {
  test_support::TempDir root;
  MemoryKeyring keyring;
  std::optional<voice_identity::Identity> identity;

  const voice_identity::Identity& operator*() const { return *identity; }
  const voice_identity::Identity* operator->() const { return &*identity; }
};
std::unique_ptr<TestIdentity> make_identity();
std::unique_ptr<TestIdentity> make_identity(const std::string& id, const std::string& seed);

std::string public_key_b64(const voice_identity::Identity& identity);
std::string hex_bytes(const std::string& hex);

// Ed25519 verification by another implementation: `openssl pkeyutl -verify -rawin`.
bool openssl_verifies(const voice_identity::PublicKey& key, const std::string& message,
                      const voice_identity::Signature& signature);

// Event lines written with platform::emit while it lives.
class EventCapture {
 public:
  EventCapture();
  ~EventCapture();
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;
  // Everything written since the last call.
  std::string take();

 private:
  platform::UniqueFd read_, write_;
};

// Made once per test program: a CA the clients trust and one they do not.
const std::filesystem::path& trusted_ca_dir();
const std::filesystem::path& untrusted_ca_dir();
std::filesystem::path signaling_ref_executable();

// A client of `service` that trusts the test CA.
voice_identity::HttpsClient client_for(const test_support::SignalingService& service);
voice_identity::HttpsClient client_for(const std::string& base_url);

// Checks `done` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = 20s);

}  // namespace transport_test
