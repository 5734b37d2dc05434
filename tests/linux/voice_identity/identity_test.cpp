/*
 * Runs Identity::prepare on temporary state directories with an in-memory keyring and checks what
 * it returns, what it leaves on disk and how often it calls the keyring. The state has three parts
 * that must agree: the id file under Beta, the seed the keyring holds under that id, and the
 * binding file under Voice that ties the id to the public key. The tests set up a combination of
 * these, call prepare, and compare file snapshots and keyring items with what they were before.
 * Several then call prepare again on the same root, because a later start has to continue from
 * what an earlier one left. Expected keys come straight from libsodium, and the signing test uses
 * published vectors.
 */
#include "voice_identity/identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "fake_keyring.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using testing::Matcher;
using voice_identity::Identity;
using voice_identity_test::FakeKeyring;

// These texts are compared whole with message(), so a change of wording in the library fails the
// tests until it is repeated here.
constexpr const char* id_missing = "Installation identity missing; restore existing state";
constexpr const char* key_missing =
    "Device key missing from keyring; restore the original keyring. Identity will not be "
    "replaced.";
constexpr const char* invalid_key = "Invalid keyring device key";
constexpr const char* mismatch = "Device identity mismatch; restore original state";
// Serves both as the error the fake keyring is told to return and as the error expected from
// prepare, which shows that the keyring's text reaches the caller unaltered.
constexpr const char* unavailable = voice_identity::keyring_unavailable_text;

constexpr const char* installation = "install-2b7e1516-28ae-4d2a-abf7-158809cf4f3c";

// Counts upwards from the given byte: bytes_from(1, 32) is the bytes 1 to 32.
std::string bytes_from(unsigned char first, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i));
  return s;
}

// The two seeds, 1 to 32 and 101 to 132, share no byte, so a mix-up of keys cannot go unnoticed.
const std::string seed_a = bytes_from(1, 32);
const std::string seed_b = bytes_from(101, 32);

// Derives the key without going through Identity, so a wrong derivation there shows up as a
// difference. Reads 32 bytes, so a shorter seed must not be passed.
std::string public_key_b64(const std::string& seed) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  return voice_identity::base64_encode(pk, sizeof pk);
}

// Built by hand, not by the JSON library: the exact bytes on disk.
std::string binding_for(const std::string& id, const std::string& seed) {
  // The id comes first, with no white space and no final newline; a freshly written binding is
  // compared with this byte for byte.
  return R"({"installation_id":")" + id + R"(","public_key_b64":")" + public_key_b64(seed) +
         R"("})";
}

// Every entry under the root, with what would show a rewrite or replacement.
struct Entry {
  std::string content;
  // Changes when a file is replaced by a new one renamed over it, even if the content is the same.
  ino_t inode;
  // Changes when a file is rewritten in place with the same bytes. For a directory, it changes
  // when an entry is added or removed.
  long long mtime_ns;
  unsigned mode;
  bool operator==(const Entry&) const = default;
};
// Keys are paths relative to the root. Directories are listed too, with empty content, so a file
// created and deleted again still shows in its directory's time.
std::map<std::string, Entry> snapshot(const fs::path& root) {
  std::map<std::string, Entry> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
    entries[fs::relative(e.path(), root)] = {
        e.is_regular_file() ? read_file(e.path()) : std::string(), st.st_ino,
        st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, st.st_mode & 07777u};
  }
  return entries;
}

std::string as_b64(const voice_identity::PublicKey& key) {
  return voice_identity::base64_encode(key.data(), key.size());
}

class IdentityPrepare : public ::testing::Test {
 protected:
  // Whatever the tests create without an explicit mode is closed to group and others: a new
  // directory gets 0700. The mask belongs to the whole process, hence the restore in TearDown.
  void SetUp() override { old_mask_ = ::umask(077); }
  void TearDown() override { ::umask(old_mask_); }
  mode_t old_mask_ = 0;
};

TEST_F(IdentityPrepare, OutcomeByStoredState) {
  // What the keyring holds under the fixed id before prepare runs; with locked, the lookup itself
  // fails.
  enum class Key { absent, seed_a, bytes31, bytes33, empty, locked };
  struct Case {
    const char* name;
    std::optional<std::string> id_file;  // content; nullopt: absent
    Key key;
    std::optional<std::string> binding;  // content; nullopt: absent
    // A matcher and not a string, because for errors raised by the JSON library only the start of
    // the text is compared.
    std::optional<Matcher<std::string>> error;  // nullopt: prepared
    // A new key costs two lookups and one store: not found, stored, read back. An existing key
    // costs one lookup and no store.
    int lookups;
    int stores;
  };
  const std::string id_line = std::string(installation) + "\n";
  const std::string matching = binding_for(installation, seed_a);
  // The rows also fix which problem is reported first. A lost or blank id fails with no keyring
  // call at all, a locked keyring is not mistaken for a lost key, and a 33-byte key is refused
  // even beside a matching binding.
  const Case cases[] = {
      {"first run", std::nullopt, Key::absent, std::nullopt, std::nullopt, 2, 1},
      {"id lost, binding kept", std::nullopt, Key::seed_a, matching, id_missing, 0, 0},
      {"id lost, binding kept, keyring empty", std::nullopt, Key::absent, matching, id_missing, 0,
       0},
      {"new key for the existing id", id_line, Key::absent, std::nullopt, std::nullopt, 2, 1},
      {"key lost, binding kept", id_line, Key::absent, matching, key_missing, 1, 0},
      {"keyring locked, no binding", id_line, Key::locked, std::nullopt, unavailable, 1, 0},
      {"keyring locked, binding kept", id_line, Key::locked, matching, unavailable, 1, 0},
      {"31-byte key", id_line, Key::bytes31, std::nullopt, invalid_key, 1, 0},
      {"33-byte key", id_line, Key::bytes33, matching, invalid_key, 1, 0},
      {"empty key", id_line, Key::empty, std::nullopt, invalid_key, 1, 0},
      {"binding missing", id_line, Key::seed_a, std::nullopt, std::nullopt, 1, 0},
      {"normal start", id_line, Key::seed_a, matching, std::nullopt, 1, 0},
      {"binding reordered with white space", id_line, Key::seed_a,
       "{ \"public_key_b64\" : \"" + public_key_b64(seed_a) +
           "\",\n  \"installation_id\": \"" + installation + "\" }\n",
       std::nullopt, 1, 0},
      {"id file with white space around", "\n  " + std::string(installation) + " \r\n", Key::seed_a,
       std::nullopt, std::nullopt, 1, 0},
      {"binding of another key", id_line, Key::seed_a, binding_for(installation, seed_b),
       mismatch, 1, 0},
      {"binding of another id", id_line, Key::seed_a, binding_for("install-other", seed_a),
       mismatch, 1, 0},
      {"binding with an extra member", id_line, Key::seed_a,
       matching.substr(0, matching.size() - 1) + R"(,"z":1})", mismatch, 1, 0},
      {"binding with a member missing",
       id_line, Key::seed_a, R"({"installation_id":")" + std::string(installation) + R"("})",
       mismatch, 1, 0},
      {"binding not an object", id_line, Key::seed_a, "[]", mismatch, 1, 0},
      {"binding not JSON", id_line, Key::seed_a, "installation_id=x",
       testing::StartsWith("[json.exception.parse_error"), 1, 0},
      // Found by fuzzing: an overflowing number once escaped the reader.
      {"binding with a number overflow", id_line, Key::seed_a, R"({"n":1e999})",
       testing::StartsWith("[json.exception.out_of_range"), 1, 0},
      {"blank id file", " \n\t\n", Key::seed_a, matching, "INSTALLATION_ID_EMPTY", 0, 0},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // Both directories exist before the snapshot is taken, so a refused start cannot differ from
    // it merely by having created them.
    fs::create_directories(root / "Voice");
    fs::create_directories(root / "Beta");
    const fs::path id_path = root / "Beta/installation-id.txt";
    const fs::path binding_path = root / "Voice/device-binding.json";
    if (c.id_file) write_file(id_path, *c.id_file, 0600);
    if (c.binding) write_file(binding_path, *c.binding, 0600);
    FakeKeyring keyring;
    switch (c.key) {
      case Key::absent: break;
      case Key::seed_a: keyring.items[installation] = seed_a; break;
      case Key::bytes31: keyring.items[installation] = seed_a.substr(0, 31); break;
      case Key::bytes33: keyring.items[installation] = seed_a + "!"; break;
      // An item of zero bytes, unlike absent: the lookup finds it, so it must be refused as
      // invalid and not replaced by a new key.
      case Key::empty: keyring.items[installation] = ""; break;
      case Key::locked: keyring.lookup_error = unavailable; break;
    }
    const auto items_before = keyring.items;
    const auto files_before = snapshot(root.path());

    auto identity = Identity::prepare(root.path(), keyring);
    // Checked before the second start below, which uses the same keyring and would add to the
    // counts.
    EXPECT_EQ(keyring.lookups, c.lookups);
    EXPECT_EQ(keyring.stores, c.stores);

    if (c.error) {
      ASSERT_FALSE(identity.ok());
      EXPECT_THAT(identity.message(), *c.error);
      // Nothing created, repaired or replaced.
      EXPECT_EQ(snapshot(root.path()), files_before);
      EXPECT_EQ(keyring.items, items_before);
      continue;
    }

    ASSERT_TRUE(identity.ok()) << identity.message();
    const std::string id = identity->installation_id();
    if (c.id_file) {
      EXPECT_EQ(id, installation);
      // White space around the id is ignored when reading but stays in the file: "\n  install-...
      // \r\n" gives the bare id, and the bytes on disk remain as they were.
      EXPECT_EQ(read_file(id_path), *c.id_file);
    } else {
      // A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with
      // 8, 9, a or b. The final newline is part of the file.
      static const std::regex format(
          "install-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n");
      const std::string written = read_file(id_path);
      EXPECT_TRUE(std::regex_match(written, format)) << written;
      EXPECT_EQ(written, id + "\n");
    }
    // The key is the keyring's, 32 bytes, and the binding names it.
    ASSERT_EQ(keyring.items.count(id), 1u);
    const std::string seed = keyring.items.at(id);
    ASSERT_EQ(seed.size(), 32u);
    // Only here is the seed known in advance; in the other successful cases prepare generated it.
    if (c.key == Key::seed_a) EXPECT_EQ(seed, seed_a);
    EXPECT_EQ(as_b64(identity->public_key()), public_key_b64(seed));
    // An existing binding that agrees in meaning is kept byte for byte, even with its members
    // reordered; a missing one is written in the compact form.
    EXPECT_EQ(read_file(binding_path), c.binding ? *c.binding : binding_for(id, seed));
    for (const char* dir : {"Voice", "Beta"}) {
      SCOPED_TRACE(dir);
      // One entry each: the binding in Voice and the id file in Beta.
      EXPECT_EQ(std::distance(fs::directory_iterator(root / dir), fs::directory_iterator()), 1)
          << "a temporary file was left behind";
    }

    // A second start finds everything in place and changes nothing.
    const auto after_first = snapshot(root.path());
    const int stores = keyring.stores;
    auto again = Identity::prepare(root.path(), keyring);
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again->installation_id(), id);
    EXPECT_EQ(again->public_key(), identity->public_key());
    EXPECT_EQ(keyring.stores, stores);
    // Inodes and times are compared too, so even rewriting a file with identical content would
    // fail here.
    EXPECT_EQ(snapshot(root.path()), after_first);
  }
}

// Each case starts twice on one root: first with a keyring that breaks at or after the store, then
// with a working one holding whatever the first kept.
TEST_F(IdentityPrepare, FirstRunFailuresKeepTheIdAndTheNextStartContinues) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*break_keyring)(FakeKeyring&);
    const char* error;
    // Whether the seed is in the keyring after the failed start, which decides if the next start
    // has to store one.
    bool key_was_stored;
  };
  const Case cases[] = {
      {"store fails",
       [](FakeKeyring& k) { k.store_error = voice_identity::keyring_store_failed_text; },
       voice_identity::keyring_store_failed_text, false},
      {"stored but not found again",
       [](FakeKeyring& k) { k.keep = [](const std::string&) -> std::optional<std::string> {
                              // The store reports success, yet the lookup after it answers "not
                              // found".
                              return std::nullopt;
                            }; },
       "Keyring verification failed", false},
      {"stored, then locked before the read-back",
       [](FakeKeyring& k) { k.lookup_error_after_store = unavailable; }, unavailable, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    FakeKeyring keyring;
    c.break_keyring(keyring);
    auto failed = Identity::prepare(root.path(), keyring);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.message(), c.error);
    EXPECT_EQ(keyring.stores, 1);
    // The binding must not be written before the key has been read back. With a binding on disk
    // and no key in the keyring, the next start would be refused for a missing device key and
    // could never continue.
    EXPECT_FALSE(fs::exists(root / "Voice/device-binding.json"));
    const std::string id_file = read_file(root / "Beta/installation-id.txt");
    ASSERT_FALSE(id_file.empty());
    EXPECT_EQ(keyring.items.size(), c.key_was_stored ? 1u : 0u);

    // The keyring works again: the same id goes on, and a key that did reach
    // the keyring is the one used.
    FakeKeyring working;
    working.items = keyring.items;
    auto identity = Identity::prepare(root.path(), working);
    ASSERT_TRUE(identity.ok()) << identity.message();
    EXPECT_EQ(identity->installation_id() + "\n", id_file);
    // A seed that survived the failed start is reused without a store; otherwise a new one is
    // stored once, under the same id.
    EXPECT_EQ(working.stores, c.key_was_stored ? 0 : 1);
    const std::string seed = working.items.at(identity->installation_id());
    EXPECT_EQ(read_file(root / "Voice/device-binding.json"),
              binding_for(identity->installation_id(), seed));
  }
}

// The keyring hands back something other than what was stored, so the result shows which of the
// two prepare goes by.
TEST_F(IdentityPrepare, UsesWhatTheKeyringGivesBackNotTheLocalCopy) {
  struct Case {
    const char* name;
    std::string kept;
    // Null when prepare is expected to succeed.
    const char* error;
  };
  const Case cases[] = {
      {"other 32 bytes", seed_b, nullptr},
      {"cut short", seed_b.substr(0, 31), invalid_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    FakeKeyring keyring;
    std::string stored;
    // Records the seed prepare generated, then keeps the case's bytes in its place.
    keyring.keep = [&](const std::string& secret) -> std::optional<std::string> {
      stored = secret;
      return c.kept;
    };
    auto identity = Identity::prepare(root.path(), keyring);
    ASSERT_EQ(stored.size(), 32u);
    // If the generated seed happened to equal seed_b, the checks below could not tell the two
    // sources apart.
    EXPECT_NE(stored, seed_b);
    if (c.error) {
      ASSERT_FALSE(identity.ok());
      EXPECT_EQ(identity.message(), c.error);
      EXPECT_FALSE(fs::exists(root / "Voice/device-binding.json"));
    } else {
      ASSERT_TRUE(identity.ok()) << identity.message();
      EXPECT_EQ(as_b64(identity->public_key()), public_key_b64(seed_b));
      EXPECT_EQ(read_file(root / "Voice/device-binding.json"),
                binding_for(identity->installation_id(), seed_b));
    }
  }
}

// Separate roots and keyrings, so neither start can pick up the other's id or seed.
TEST_F(IdentityPrepare, FreshSeedsAreRandom) {
  TempDir first, second;
  FakeKeyring a, b;
  auto one = Identity::prepare(first.path(), a);
  auto two = Identity::prepare(second.path(), b);
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_NE(one->installation_id(), two->installation_id());
  EXPECT_NE(one->public_key(), two->public_key());
  EXPECT_NE(a.items.begin()->second, b.items.begin()->second);
}

TEST_F(IdentityPrepare, RefusesStateDirectoriesThatAreNotOurs) {
  TempDir root;
  fs::create_directories(root / "elsewhere");
  // The link's target is a directory the test itself created inside the root, yet prepare refuses
  // it.
  fs::create_directory_symlink(root / "elsewhere", root / "Voice");
  FakeKeyring keyring;
  auto identity = Identity::prepare(root.path(), keyring);
  ASSERT_FALSE(identity.ok());
  EXPECT_EQ(identity.message(), "State directory is not owned by this user");
  // The refusal comes before the keyring is asked and before an id is written, so it leaves no
  // half-made identity.
  EXPECT_EQ(keyring.lookups, 0);
  EXPECT_FALSE(fs::exists(root / "Beta/installation-id.txt"));
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  // sodium_bin2hex also writes a terminating NUL, so the buffer has one extra byte, dropped again
  // below: 2 bytes need 5 and give 4 characters.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

// Two digits make one byte, so "72" becomes the single byte 0x72 and an empty text an empty
// message. The conversion result is not looked at, so pass only well-formed hex of even length.
std::string unhex(const std::string& text) {
  std::string out(text.size() / 2, '\0');
  sodium_hex2bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                 text.size(), nullptr, nullptr, nullptr);
  return out;
}

// Ed25519 signatures are deterministic, so a seed and a message have exactly one expected
// signature and the bytes can be compared directly.
TEST_F(IdentityPrepare, SignsWithTheKeyringSeed) {
  // RFC 8032 section 7.1, tests 1 and 2.
  struct Case {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
       "f9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
       "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.public_key);
    TempDir root;
    FakeKeyring keyring;
    // The id has to be on disk under the name the keyring item uses; without it prepare would take
    // this for a first run and generate its own seed.
    write_file(root / "Beta/installation-id.txt", "install-vector\n", 0600);
    keyring.items["install-vector"] = unhex(c.seed);
    auto identity = Identity::prepare(root.path(), keyring);
    ASSERT_TRUE(identity.ok()) << identity.message();
    EXPECT_EQ(hex(identity->public_key().data(), 32), c.public_key);
    const auto signature = identity->sign(unhex(c.message));
    EXPECT_EQ(hex(signature.data(), signature.size()), c.signature);

    // Still the same key after the identity changes hands.
    Identity moved = std::move(*identity);
    const auto again = moved.sign(unhex(c.message));
    EXPECT_EQ(hex(again.data(), again.size()), c.signature);
  }
}

}  // namespace
