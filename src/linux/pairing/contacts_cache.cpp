/*
 * Stores the contact list together with its owner and schema, and reads it back under the same
 * rules. sync runs the list through checked before writing; names verifies schema and owner, then
 * runs checked again, so a file altered on disk is held to the same limits. WatchedNames sits on
 * top of names and returns its previous result, success or error, while the stamps of both files
 * stay the same.
 */
#include "pairing/contacts_cache.hpp"

#include <cerrno>

#include "local_settings/local_settings.hpp"
#include "pairing/stored_file.hpp"
#include "platform/paths.hpp"
#include "voice_identity/state_files.hpp"

namespace pairing {

namespace fs = std::filesystem;
using platform::json;
using platform::Result;
using platform::Status;

namespace {

fs::path cache_path(const fs::path& state_root) {
  return state_root / "Voice" / "paired-contacts.json";
}

}  // namespace

Result<fs::path> path() {
  auto root = platform::state_root();
  if (!root) return root.error();
  return cache_path(*root);
}

Status sync(const std::string& own_installation_id, const json& response) {
  if (!response.is_object()) return {};
  auto list = response.find("contacts");
  if (list == response.end()) return {};
  // Only the verdict is used: the list is stored as received, so its order and any additional
  // members survive.
  if (auto valid = checked(*list, own_installation_id); !valid) return valid.error();

  const std::string bytes = platform::to_text(
      json{{"contacts", *list}, {"owner", own_installation_id}, {"schema", cache_schema}});
  auto target = path();
  if (!target) return target.error();
  // Polls repeat the same list; skip the write and its two disk flushes then.
  // A file that cannot be read is simply replaced.
  if (auto current = read_if_present(*target); current && *current && **current == bytes) {
    return {};
  }
  return local_settings::write(*target, bytes);
}

Result<ContactMap> names() {
  auto root = platform::state_root();
  if (!root) return root.error();
  auto text = read_if_present(cache_path(*root));
  if (!text) return text.error();
  if (!*text) return ContactMap{};

  json document;
  try {
    document = json::parse(**text);
  } catch (const json::exception& e) {  // parse_error, or out_of_range for a number overflow
    return platform::error(platform::parser_message(e));
  }
  // Loaded only after the cache was found and parsed, so a missing cache gives an empty map even
  // when the id cannot be loaded.
  auto own = voice_identity::load_installation_id(*root);
  if (!own) return own.error();

  if (!document.is_object()) return platform::error(identity_mismatch_text);
  auto schema = document.find("schema");
  auto owner = document.find("owner");
  // Compared as JSON values, so a schema or owner of another type is a mismatch and does not
  // throw.
  if (schema == document.end() || *schema != json(cache_schema) || owner == document.end() ||
      *owner != json(*own)) {
    return platform::error(identity_mismatch_text);
  }
  auto list = document.find("contacts");
  if (list == document.end()) return platform::error(invalid_response_text);
  return checked(*list, *own);
}

std::vector<std::string> contacts() {
  std::vector<std::string> peers;
  auto map = names();
  if (!map) return peers;
  peers.reserve(map->size());
  for (const auto& [peer, name] : *map) peers.push_back(peer);
  return peers;
}

bool WatchedNames::Stamp::operator==(const Stamp& o) const {
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return present == o.present && device == o.device && inode == o.inode && size == o.size &&
         same(modified, o.modified) && same(changed, o.changed);
}

std::optional<WatchedNames::Stamp> WatchedNames::stamp(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    // Absence is a state of its own that equals itself, so the result for a missing file can be
    // reused too.
    if (errno == ENOENT) return Stamp{};
    return std::nullopt;
  }
  return Stamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

Result<ContactMap> WatchedNames::names() {
  auto root = platform::state_root();
  if (!root) return root.error();
  // Stamped before reading: a change during the read shows at the next call.
  auto cache = stamp(cache_path(*root));
  auto id = stamp(voice_identity::installation_id_path(*root));
  std::optional<Key> key;
  if (cache && id) key = Key{*root, *cache, *id};
  // A failed stat leaves key empty, which forces a fresh read. The root is part of the key, so a
  // changed state root does too.
  if (key && key == key_) return last_;
  last_ = pairing::names();
  // Storing an empty key also makes the next call read again, since there is nothing to match.
  key_ = key;
  return last_;
}

}  // namespace pairing
