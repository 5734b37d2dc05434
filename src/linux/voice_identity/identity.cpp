/*
 * Builds a device identity from three pieces of state that must agree: an id file, a seed in the
 * keyring and a binding file that ties the id to the public key. prepare() settles them in that
 * order, creates what a first run lacks and returns an error when they contradict each other. The
 * binding is written last, after the id and the key have been stored and read back. A prepared
 * identity signs with the secret key derived from the seed, and hands itself and its client to the
 * transport functions for requests.
 */
#include "voice_identity/identity.hpp"
#include "voice_identity/transport.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/json.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"
#include "platform/uuid.hpp"

namespace voice_identity {

namespace fs = std::filesystem;
using platform::Result;
using platform::SecureBuffer;
using platform::Status;

namespace {

Status sodium_ready() {
  // Thread-safe and idempotent; the result is kept for every later caller.
  static const int rc = sodium_init();
  // sodium_init() returns 1 when the library was initialised before, so just a negative result is
  // a failure.
  if (rc < 0) return platform::error("The cryptography library could not be initialised.");
  return {};
}

// Anything at the name counts, even a dangling link: such a state is for the
// user to sort out, never for us to write over.
Result<bool> present(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return true;
  // prepare() creates state when a file is absent, so absence has to be certain. Another error,
  // such as EACCES on a parent directory, is reported and not taken for a first run.
  if (errno == ENOENT) return false;
  return platform::os_error(errno);
}

Result<SecureBuffer> random_seed() {
  platform::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return platform::os_error(errno);
  SecureBuffer seed(seed_bytes);
  std::size_t filled = 0;
  while (filled < seed.size()) {
    // A read may deliver less than was asked: after 20 bytes, the next call asks for 12 more at
    // offset 20.
    ssize_t n = ::read(fd.get(), seed.data() + filled, seed.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::os_error(errno);
    }
    if (n == 0) return platform::error("/dev/urandom ended before 32 bytes were read.");
    filled += static_cast<std::size_t>(n);
  }
  return seed;
}

// The key seed for this installation: from the keyring, or on a true first
// run for this id a new one, stored and then read back.
Result<SecureBuffer> key_seed(Keyring& keyring, const std::string& id, bool binding_exists) {
  auto found = keyring.lookup(id);
  // Stopping here keeps a locked or unreachable keyring from being mistaken for one without the
  // key.
  if (!found) return found.error();
  if (auto* seed = std::get_if<SecureBuffer>(&*found)) return std::move(*seed);
  // The binding names a public key, and a new seed would yield a different one. Without a binding,
  // a missing key means that no earlier run got as far as storing it.
  if (binding_exists) {
    return platform::error(
        "Device key missing from keyring; restore the original keyring. Identity will not be "
        "replaced.");
  }
  {
    auto fresh = random_seed();
    if (!fresh) return fresh.error();
    auto stored = keyring.store(id, *fresh);
    // Cleared before the result is checked, so the failure path drops the seed too.
    fresh->clear();
    if (!stored) return stored.error();
  }
  // Only what the keyring really holds may become the identity.
  auto again = keyring.lookup(id);
  if (!again) return again.error();
  if (auto* seed = std::get_if<SecureBuffer>(&*again)) return std::move(*seed);
  return platform::error("Keyring verification failed");
}

}  // namespace

Identity::Identity(Identity&&) noexcept = default;
Identity& Identity::operator=(Identity&&) noexcept = default;
Identity::~Identity() = default;

Result<Identity> Identity::prepare() {
  auto root = platform::state_root();
  if (!root) return root.error();
  SecretToolKeyring keyring;
  return prepare(*root, keyring);
}

Result<Identity> Identity::prepare(const fs::path& state_root, Keyring& keyring) {
  if (auto s = sodium_ready(); !s) return s.error();
  for (const char* dir : {"Voice", "Beta"}) {
    if (auto s = platform::private_dir(state_root / dir); !s) return s.error();
  }
  const fs::path id_file = installation_id_path(state_root);
  const fs::path binding_file = binding_path(state_root);

  auto id_exists = present(id_file);
  if (!id_exists) return id_exists.error();
  if (!*id_exists) {
    auto binding_exists = present(binding_file);
    if (!binding_exists) return binding_exists.error();
    // The binding holds the old id, and the keyring is searched by id, so a newly made id would
    // match neither.
    if (*binding_exists) {
      return platform::error("Installation identity missing; restore existing state");
    }
    // Two first runs at once make different ids. publish_new() accepts an existing file just when
    // its bytes match, so the later one gets an error here and the first id stays.
    if (auto s = publish_new(id_file, "install-" + platform::uuid_v4() + "\n"); !s) {
      return s.error();
    }
  }

  auto id = load_installation_id(state_root);
  if (!id) return id.error();

  auto binding_exists = present(binding_file);
  if (!binding_exists) return binding_exists.error();
  auto seed = key_seed(keyring, *id, *binding_exists);
  if (!seed) return seed.error();
  // lookup() returns a secret of any length, while crypto_sign_seed_keypair() reads exactly 32
  // bytes.
  if (seed->size() != seed_bytes) {
    seed->clear();
    return platform::error("Invalid keyring device key");
  }

  Identity identity;
  identity.installation_id_ = *id;
  identity.secret_key_ = SecureBuffer(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(identity.public_key_.data(), identity.secret_key_.data(),
                           seed->data());
  seed->clear();

  const platform::json expected = {
      {"installation_id", identity.installation_id_},
      {"public_key_b64", base64_encode(identity.public_key_.data(), identity.public_key_.size())},
  };
  // Also reached when an earlier run stored the key but stopped before writing the binding:
  // key_seed() then found that key, and the binding is completed from it.
  if (!*binding_exists) {
    // Ascending keys, no white space: {"installation_id":…,"public_key_b64":…}
    if (auto s = publish_new(binding_file, expected.dump()); !s) return s.error();
  } else {
    auto text = read_whole_file(binding_file);
    if (!text) return text.error();
    platform::json stored;
    try {
      stored = platform::json::parse(*text);
    } catch (const platform::json::exception& e) {  // out_of_range too, for a number overflow
      return platform::error(e.what());
    }
    // As values: member order and white space are free, the members are not.
    if (stored != expected) {
      // The expected value is built from the id file and the keyring seed, so a change to either
      // one ends here.
      return platform::error("Device identity mismatch; restore original state");
    }
  }

  auto client = HttpsClient::create();
  if (!client) return client.error();
  identity.client_.emplace(std::move(*client));
  return identity;
}

asio::awaitable<platform::Result<platform::json>> Identity::send(std::string route,
                                                                 platform::json body) const {
  // The coroutine keeps a pointer to this identity and a reference to its client, so the identity
  // must outlive the wait and not be moved during it.
  co_return co_await voice_identity::send(*this, *client_, std::move(route), std::move(body));
}

platform::Result<platform::json> Identity::request(platform::Runtime& runtime, std::string route,
                                                   platform::json body) const {
  return voice_identity::request(*this, *client_, runtime, std::move(route), std::move(body));
}

Signature Identity::sign(std::string_view message) const {
  // crypto_sign_detached() takes no key length and reads 64 bytes, so a buffer of another size
  // must not reach it.
  if (secret_key_.size() != crypto_sign_SECRETKEYBYTES) {
    throw std::logic_error("sign() on an identity that was moved from");
  }
  Signature signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret_key_.data());
  return signature;
}

}  // namespace voice_identity
