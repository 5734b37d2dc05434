#include "pairing/invitations.hpp"

#include <sys/stat.h>

#include "local_settings/local_settings.hpp"
#include "pairing/stored_file.hpp"
#include "platform/paths.hpp"

namespace pairing {

namespace fs = std::filesystem;
using platform::json;
using platform::Result;
using platform::Status;

namespace {

json member_or_null(const json& response, const char* key) {
  if (!response.is_object()) return nullptr;
  auto member = response.find(key);
  return member == response.end() ? json() : *member;
}

Result<json> stored_list(const fs::path& path) {
  // Normally absent before the first invitation.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return json::array();
  auto text = read_if_present(path);
  if (!text) return text.error();
  if (!*text) return json::array();  // removed since the stat
  try {
    json list = json::parse(**text);
    // The library's own words for a value of the wrong type.
    return json(list.get<json::array_t>());
  } catch (const json::exception& e) {
    return platform::error(platform::parser_message(e));
  }
}

}  // namespace

Result<fs::path> invitations_path() {
  auto root = platform::state_root();
  if (!root) return root.error();
  return *root / "Voice" / "ubuntu-invitations.json";
}

Status record_invitation(const std::string& label, const json& response) {
  auto target = invitations_path();
  if (!target) return target.error();
  auto list = stored_list(*target);
  if (!list) return list.error();
  // One record out per record in: a longer list written by other means keeps
  // its length rather than being cut.
  if (list->size() >= max_invitations) list->erase(list->begin());
  list->push_back(json{{"expires", member_or_null(response, "expires")},
                       {"invitation_id", member_or_null(response, "invitation_id")},
                       {"label", label}});
  return local_settings::write(*target, platform::to_text(*list));
}

}  // namespace pairing
