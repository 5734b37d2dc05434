#include "pairing/contacts_cache.hpp"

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
  auto own = voice_identity::load_installation_id(*root);
  if (!own) return own.error();

  if (!document.is_object()) return platform::error(identity_mismatch_text);
  auto schema = document.find("schema");
  auto owner = document.find("owner");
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

}  // namespace pairing
