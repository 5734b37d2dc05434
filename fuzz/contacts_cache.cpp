// The stored contacts: Voice/paired-contacts.json under the state root, read
// by pairing::names() (and contacts()) against this installation's id from
// Beta/installation-id.txt, from files in a tmpfs scratch directory
// ($XDG_DATA_HOME points there).
//
// Checks (contacts_cache.hpp): the file is accepted exactly when it is a JSON
// object with "schema" "quorbit-paired-contacts-v1", "owner" this
// installation's id and a "contacts" list that passes the contacts check; the
// map is then that check's; contacts() lists its peers in order; the list,
// stored again by sync() as the back end stores a service response, reads
// back to the same map.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "pairing/contacts_cache.hpp"
#include "platform/json.hpp"
#include "platform/paths.hpp"
#include "voice_identity/state_files.hpp"

namespace {

using platform::json;

const std::string own = "install-0b7e6d1c-0000-4000-8000-00000000c0de";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("XDG_DATA_HOME", fuzz::scratch_dir().c_str(), 1);
  auto root = platform::state_root();
  if (!root) std::abort();
  fuzz::write_file(voice_identity::installation_id_path(*root), own + "\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto path = pairing::path();
  FUZZ_CHECK(path.ok());
  fuzz::write_file(*path, bytes);

  auto names = pairing::names();
  const std::vector<std::string> peers = pairing::contacts();

  const json document = json::parse(bytes, nullptr, false);
  const bool bound = !document.is_discarded() && document.is_object() &&
                     document.contains("schema") && document["schema"] == pairing::cache_schema &&
                     document.contains("owner") && document["owner"] == own;
  if (!bound || !document.contains("contacts")) {
    FUZZ_CHECK(!names && !names.message().empty() && peers.empty());
    if (!document.is_discarded() && !bound) FUZZ_CHECK(names.message() == pairing::identity_mismatch_text);
    return 0;
  }
  auto expected = pairing::checked(document["contacts"], own);
  FUZZ_CHECK(names.ok() == expected.ok());
  if (!names) {
    FUZZ_CHECK(names.message() == expected.message() && peers.empty());
    return 0;
  }
  FUZZ_CHECK(*names == *expected);
  FUZZ_CHECK(peers.size() == names->size());
  std::size_t i = 0;
  for (const auto& [peer, name] : *names) FUZZ_CHECK(peers[i++] == peer);

  // Stored again from a service response that carries the same list.
  FUZZ_CHECK(pairing::sync(own, json{{"contacts", document["contacts"]}}).ok());
  auto again = pairing::names();
  FUZZ_CHECK(again && *again == *names);
  return 0;
}
