// The stored invitations: Voice/ubuntu-invitations.json under the state root,
// read (and appended to) by pairing::record_invitation, from a file in a
// tmpfs scratch directory ($XDG_DATA_HOME points there).
//
// Checks (invitations.hpp): a file holding a JSON array gets one record
// appended ({"expires","invitation_id" as received, "label"}), the oldest
// dropped first when it already holds 200 or more, and is rewritten as
// compact JSON; any other content is reported and the file left as it was.
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "pairing/invitations.hpp"
#include "platform/json.hpp"

namespace {

using platform::json;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("XDG_DATA_HOME", fuzz::scratch_dir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto path = pairing::invitations_path();
  FUZZ_CHECK(path.ok());
  fuzz::write_file(*path, bytes);

  const json response = {{"expires", "2030-01-01T00:00:00Z"}, {"invitation_id", "K7QF-M2XP"}};
  auto recorded = pairing::record_invitation("Work", response);

  std::string content;
  {
    FILE* f = std::fopen(path->c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
    std::fclose(f);
  }

  const json stored = json::parse(bytes, nullptr, false);
  if (stored.is_discarded() || !stored.is_array()) {
    FUZZ_CHECK(!recorded && !recorded.message().empty());
    FUZZ_CHECK(content == bytes);
    return 0;
  }
  FUZZ_CHECK(recorded.ok());
  json expected = stored;
  if (expected.size() >= pairing::max_invitations) expected.erase(expected.begin());
  expected.push_back({{"expires", "2030-01-01T00:00:00Z"}, {"invitation_id", "K7QF-M2XP"}, {"label", "Work"}});
  FUZZ_CHECK(content == platform::to_text(expected));
  FUZZ_CHECK(json::parse(content) == expected);
  return 0;
}
