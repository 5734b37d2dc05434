// The stored installation id: Beta/installation-id.txt under the state root,
// read by voice_identity::load_installation_id from a file in a tmpfs
// scratch directory.
//
// Checks (state_files.hpp): the file is accepted exactly when it is valid
// UTF-8 (reference decoder) with something left once Unicode White_Space is
// trimmed from both ends; the id is then exactly that trimmed text, and it
// reads back the same from a file that holds it with a line feed (as the
// back end writes it).
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "voice_identity/state_files.hpp"

namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string encode(const std::u32string& chars) {
  std::string out;
  for (char32_t c : chars) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto root = fuzz::scratch_dir() / "Quorbit";
  fuzz::write_file(voice_identity::installation_id_path(root), bytes);

  auto id = voice_identity::load_installation_id(root);

  auto chars = fuzz::reference_utf8(bytes);
  if (!chars) {
    FUZZ_CHECK(!id && id.message() == "The installation id file is not valid UTF-8 text.");
    return 0;
  }
  std::size_t begin = 0, end = chars->size();
  while (begin < end && white_space((*chars)[begin])) ++begin;
  while (end > begin && white_space((*chars)[end - 1])) --end;
  if (begin == end) {
    FUZZ_CHECK(!id && id.message() == "INSTALLATION_ID_EMPTY");
    return 0;
  }
  FUZZ_CHECK(id.ok());
  FUZZ_CHECK(*id == encode(chars->substr(begin, end - begin)));

  fuzz::write_file(voice_identity::installation_id_path(root), *id + "\n");
  auto again = voice_identity::load_installation_id(root);
  FUZZ_CHECK(again && *again == *id);
  return 0;
}
