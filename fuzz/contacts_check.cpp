// The contacts check: pairing::checked, which every contact list from the
// service (poll and accept responses) and from the local cache goes through.
//
// Input: one byte that picks this device's own id, then the list as JSON text
// (not JSON: nothing to check, the transport refuses such a body before).
//
// Checks (contact_list.hpp): the map is exactly the list's peers and names;
// it is refused when the list is not an array, is longer than 200, or any
// element breaks a rule, which a reference written from the rules decides:
// a peer of 1 to 160 bytes of [A-Za-z0-9_-] other than our own id, a name of
// at most 80 scalar values (reference UTF-8 decoder), no control characters,
// not only white space; a repeated peer is a duplicate. An accepted list, as
// the cache stores it, reads back to the same map.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "pairing/contact_list.hpp"
#include "platform/json.hpp"

namespace {

using platform::json;

const char* const own_ids[] = {"install-own", "", "install-a"};

bool reference_peer(const json& element, const std::string& own) {
  if (!element.is_object() || !element.contains("peer") || !element["peer"].is_string()) return false;
  const std::string peer = element["peer"];
  if (peer.empty() || peer.size() > 160 || peer == own) return false;
  for (char c : peer) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_')) {
      return false;
    }
  }
  return true;
}

bool white_space(char32_t c) {  // Unicode White_Space
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool reference_name(const json& element) {
  if (!element.is_object() || !element.contains("name") || !element["name"].is_string()) return false;
  auto chars = fuzz::reference_utf8(element["name"].get<std::string>());
  if (!chars || chars->size() > 80) return false;
  bool only_space = true;
  for (char32_t c : *chars) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;  // Cc
    if (!white_space(c)) only_space = false;
  }
  return !only_space;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string own = own_ids[data[0] % 3];
  const json list = json::parse(data + 1, data + size, nullptr, false);
  if (list.is_discarded()) return 0;

  auto result = pairing::checked(list, own);

  if (!list.is_array()) {
    FUZZ_CHECK(!result && result.message() == pairing::invalid_response_text);
    return 0;
  }
  if (list.size() > 200) {
    FUZZ_CHECK(!result && result.message() == pairing::too_many_text);
    return 0;
  }
  std::set<std::string> seen;
  for (const json& element : list) {
    if (!reference_peer(element, own) || !reference_name(element)) {
      FUZZ_CHECK(!result && result.message() == pairing::invalid_contact_text);
      return 0;
    }
    if (!seen.insert(element["peer"].get<std::string>()).second) {
      FUZZ_CHECK(!result && result.message() == pairing::duplicate_text);
      return 0;
    }
  }
  FUZZ_CHECK(result.ok());
  FUZZ_CHECK(result->size() == list.size());
  for (const json& element : list) {
    auto it = result->find(element["peer"].get<std::string>());
    FUZZ_CHECK(it != result->end() && it->second == element["name"].get<std::string>());
  }
  // As the cache stores it and reads it back.
  const json stored = json::parse(platform::to_text(list));
  auto again = pairing::checked(stored, own);
  FUZZ_CHECK(again && *again == *result);
  return 0;
}
