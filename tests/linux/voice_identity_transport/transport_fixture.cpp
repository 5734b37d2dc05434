/*
 * Supplies the transport tests with prepared identities, clients that trust a test CA, signature
 * checks through the openssl program and a capture of emitted event lines. The setup helpers throw
 * std::runtime_error when a step fails, so a test does not go on with half-built state. Two things
 * are shared by the whole process: the output descriptor that EventCapture redirects, and the
 * directory with the two CAs, made on first use.
 */
#include "transport_fixture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "platform/emit.hpp"
#include "platform/process.hpp"
#include "voice_identity/base64.hpp"

namespace transport_test {

namespace fs = std::filesystem;
using voice_identity::Identity;

namespace {
// The object is already on the heap when the identity is prepared, so root and keyring keep their
// addresses while ownership moves to the caller.
std::unique_ptr<TestIdentity> prepared(std::unique_ptr<TestIdentity> made) {
  auto identity = Identity::prepare(made->root.path(), made->keyring);
  if (!identity) throw std::runtime_error("Identity::prepare failed: " + identity.message());
  made->identity.emplace(std::move(*identity));
  return made;
}
}  // namespace

std::unique_ptr<TestIdentity> make_identity() { return prepared(std::make_unique<TestIdentity>()); }

// The id file and the keyring entry must exist under the same id before prepared() runs, so that
// the identity is loaded from them.
std::unique_ptr<TestIdentity> make_identity(const std::string& id, const std::string& seed) {
  auto made = std::make_unique<TestIdentity>();
  test_support::write_file(made->root / "Beta/installation-id.txt", id + "\n", 0600);
  fs::permissions(made->root / "Beta", fs::perms::owner_all);
  made->keyring.items[id] = seed;
  return prepared(std::move(made));
}

std::string public_key_b64(const Identity& identity) {
  return voice_identity::base64_encode(identity.public_key().data(), identity.public_key().size());
}

// Reads two digits at a time, so "d75a" gives the bytes d7 and 5a. An empty string gives no bytes,
// and an odd last digit is ignored.
std::string hex_bytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

bool openssl_verifies(const voice_identity::PublicKey& key, const std::string& message,
                      const voice_identity::Signature& signature) {
  test_support::TempDir dir;
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed 12-byte DER header, then the key.
  const std::string der = hex_bytes("302a300506032b6570032100") + std::string(key.begin(), key.end());
  const auto* der_bytes = reinterpret_cast<const unsigned char*>(der.data());
  // Header and key make 44 bytes, which are 60 Base64 characters and fit on one PEM line without
  // wrapping.
  test_support::write_file(dir / "key.pem", "-----BEGIN PUBLIC KEY-----\n" +
                                                voice_identity::base64_encode(der_bytes, der.size()) +
                                                "\n-----END PUBLIC KEY-----\n");
  test_support::write_file(dir / "message", message);
  test_support::write_file(dir / "signature", std::string(signature.begin(), signature.end()));
  // -rawin passes the message itself instead of a digest, as Ed25519 requires. A non-zero exit
  // gives false; failing to run the program throws.
  auto run = platform::run_captured({"/usr/bin/openssl", "pkeyutl", "-verify", "-pubin", "-inkey",
                                     (dir / "key.pem").string(), "-rawin", "-in",
                                     (dir / "message").string(), "-sigfile",
                                     (dir / "signature").string()});
  if (!run) throw std::runtime_error("cannot run openssl: " + run.message());
  return run->status.success();
}

// The reading end does not block, so take() can stop at an empty pipe. Close-on-exec keeps both
// ends out of child processes.
EventCapture::EventCapture() {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_.reset(p[0]);
  write_.reset(p[1]);
  ::fcntl(read_.get(), F_SETFL, O_NONBLOCK);
  platform::set_output_fd(write_.get());
}

// Runs before the descriptors close, so output never points at a closed pipe. It goes back to
// standard output, not to an earlier capture.
EventCapture::~EventCapture() { platform::set_output_fd(STDOUT_FILENO); }

std::string EventCapture::take() {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(read_.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

namespace {
struct CaDirs {
  test_support::TempDir dir;
  CaDirs() {
    test_support::make_test_ca(dir / "trusted", "Quorbit Test CA");
    test_support::make_test_ca(dir / "untrusted", "Quorbit Stranger CA");
  }
};
// A function-local static is built once, even when threads race for it, and lives until the
// program exits.
CaDirs& ca_dirs() {
  static CaDirs dirs;
  return dirs;
}
}  // namespace

const fs::path& trusted_ca_dir() {
  static const fs::path path = ca_dirs().dir / "trusted";
  return path;
}

const fs::path& untrusted_ca_dir() {
  static const fs::path path = ca_dirs().dir / "untrusted";
  return path;
}

fs::path signaling_ref_executable() { return QUORBIT_SIGNALING_REF_EXE; }

voice_identity::HttpsClient client_for(const test_support::SignalingService& service) {
  return client_for(service.base_url());
}

// Does not check that the address is usable; a malformed port shows up when a request is made.
voice_identity::HttpsClient client_for(const std::string& base_url) {
  auto client = voice_identity::HttpsClient::create(
      voice_identity::ClientConfig{base_url, (trusted_ca_dir() / "ca.pem").string()});
  if (!client) throw std::runtime_error("HttpsClient::create failed: " + client.message());
  return std::move(*client);
}

// The condition is tested before the clock, so it is evaluated at least once even with a zero
// deadline.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace transport_test
