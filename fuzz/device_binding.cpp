// The stored device binding: Voice/device-binding.json, read by
// Identity::prepare (through its keyring seam, with a fixed key seed and
// installation id) from a file in a tmpfs scratch directory.
//
// Checks (identity.cpp, README "Start-up failures"): the identity is prepared
// exactly when the file is JSON whose value equals
// {"installation_id":<the id>,"public_key_b64":<Base64 of the public key>}
// (member order and white space free); a file that is not JSON fails with the
// parser's text, any other value with "Device identity mismatch; restore
// original state"; either way the stored files are left as they were.
#include <sodium.h>

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "platform/json.hpp"
#include "voice_identity/base64.hpp"
#include "voice_identity/identity.hpp"

namespace {

using platform::json;

const std::string installation_id = "install-7f1c2a3b-0000-4000-8000-00000000f022";

class FixedKeyring final : public voice_identity::Keyring {
 public:
  FixedKeyring() { seed_.resize(32, 0x5A); }
  platform::Result<voice_identity::Lookup> lookup(const std::string& id) override {
    ++lookups;
    if (id != installation_id) return voice_identity::Lookup(voice_identity::NotFound{});
    platform::SecureBuffer secret;
    secret.append(seed_.data(), seed_.size());
    return voice_identity::Lookup(std::move(secret));
  }
  platform::Status store(const std::string&, const platform::SecureBuffer&) override {
    ++stores;
    return platform::error("the fuzz keyring stores nothing");
  }
  int lookups = 0;
  int stores = 0;

 private:
  std::string seed_;
};

json expected_binding() {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  const std::string seed(32, 0x5A);
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  return json{{"installation_id", installation_id},
              {"public_key_b64", voice_identity::base64_encode(pk, sizeof pk)}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (sodium_init() < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const json expected = expected_binding();
  static const auto root = fuzz::scratch_dir() / "Quorbit";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzz::write_file(voice_identity::installation_id_path(root), installation_id + "\n");
  fuzz::write_file(voice_identity::binding_path(root), bytes);

  FixedKeyring keyring;
  auto identity = voice_identity::Identity::prepare(root, keyring);

  FUZZ_CHECK(keyring.lookups == 1 && keyring.stores == 0);
  bool parsed_ok = true;
  json stored;
  try {
    stored = json::parse(bytes);
  } catch (const json::exception&) {  // out_of_range too, for a number overflow
    parsed_ok = false;
  }
  if (parsed_ok && stored == expected) {
    FUZZ_CHECK(identity.ok());
    FUZZ_CHECK(identity->installation_id() == installation_id);
    FUZZ_CHECK(voice_identity::base64_encode(identity->public_key().data(), 32) ==
               expected["public_key_b64"].get<std::string>());
  } else if (parsed_ok) {
    FUZZ_CHECK(!identity && identity.message() == "Device identity mismatch; restore original state");
  } else {
    FUZZ_CHECK(!identity && !identity.message().empty());
  }
  auto still = voice_identity::read_whole_file(voice_identity::binding_path(root));
  FUZZ_CHECK(still && *still == bytes);
  return 0;
}
