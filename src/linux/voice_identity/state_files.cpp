/*
 * Reads the identity's state files and creates them so that a reader finds either no file or a
 * complete one. A new file is written and synced under a temporary name, then hard-linked to its
 * target, which cannot overwrite what is there. Loading the installation id validates the text as
 * UTF-8 first, because the trimming code decodes it without checking for failure.
 */
#include "voice_identity/state_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/unique_fd.hpp"
#include "platform/utf8.hpp"
#include "platform/uuid.hpp"

namespace voice_identity {

namespace fs = std::filesystem;
using platform::os_error;
using platform::Result;
using platform::Status;
using platform::UniqueFd;

fs::path installation_id_path(const fs::path& state_root) {
  return state_root / "Beta" / "installation-id.txt";
}

fs::path binding_path(const fs::path& state_root) {
  return state_root / "Voice" / "device-binding.json";
}

Result<std::string> read_whole_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  std::string text;
  char chunk[4096];
  for (;;) {
    // Zero marks the end of the file: 5000 bytes may arrive as 4096, then 904, then 0. An empty
    // file gives an empty string, not an error.
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

namespace {

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write() may take just part of the bytes; the view shrinks by that amount and the loop offers
    // the rest.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Syncing a file does not make its directory entry durable; that takes an fsync of the directory
// itself.
Status fsync_directory(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return os_error(errno);
  if (::fsync(fd.get()) != 0) return os_error(errno);
  return {};
}

// Steps after the temporary file was created by us; the caller removes it.
Status fill_and_link(UniqueFd fd, const fs::path& temp, const fs::path& target,
                     std::string_view bytes) {
  if (auto s = write_all(fd.get(), bytes); !s) return s;
  // The content must be on disk before the target name exists, or a crash could leave that name on
  // an empty or partial file.
  if (::fsync(fd.get()) != 0) return os_error(errno);
  // release() gives up ownership first, so the descriptor is not closed twice and an error from
  // close() can still be reported.
  if (::close(fd.release()) != 0) return os_error(errno);
  // Unlike rename(), link() fails with EEXIST when the target exists, so existing state is not
  // replaced.
  if (::link(temp.c_str(), target.c_str()) == 0) return {};
  if (errno != EEXIST) return os_error(errno);
  // Someone got there first: only the very same content is acceptable.
  auto existing = read_whole_file(target);
  if (!existing) return existing.error();
  if (*existing != bytes) return platform::error("Existing state differs; recovery is required");
  return {};
}

// Decodes one UTF-8 sequence at text[i]; nullopt if it is not well formed
// (truncated, overlong, a surrogate or beyond U+10FFFF).
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t i, std::size_t& length) {
  // char may be signed; without the cast, bytes from 0x80 up could turn negative and spoil the
  // comparisons and shifts.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  char32_t cp;
  // The smallest code point that needs this length; a smaller result is an overlong form. For
  // example, E0 80 A0 decodes to 0x20, below 0x800, and is rejected.
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
    min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
    min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  // Checked before the loop, which would otherwise read past the end of a truncated sequence.
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E3 80 80 starts as 0x3, becomes 0xC0, then 0x3000.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}


// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && is_white_space(*decode_utf8(text, 0, length))) {
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back from the last byte over continuation bytes to the lead byte. With "a" followed by
    // E3 80 80, start goes from 3 to 1, and the three bytes are removed as one character.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(*decode_utf8(text, start, length))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

}  // namespace

Status publish_new(const fs::path& target, std::string_view bytes) {
  if (!target.has_parent_path()) return platform::error("State directory missing");
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return platform::error(ec.message());

  fs::path temp = target;
  // The temporary file stays in the target's directory, since a hard link cannot cross file
  // systems: installation-id.txt gives installation-id.<uuid>.tmp.
  temp.replace_extension(platform::uuid_v4() + ".tmp");
  // 0666 becomes 0600 under the process's 077 mask.
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  // Nothing to remove: if the name exists, it is not ours.
  if (!fd.valid()) return os_error(errno);
  // The result is held back so that the temporary name is removed after success and failure alike.
  Status result = fill_and_link(std::move(fd), temp, target, bytes);
  ::unlink(temp.c_str());  // a leftover name is harmless: the next write picks a fresh one
  if (!result) return result;
  // Makes the new name (and the removal of the temporary one) durable.
  return fsync_directory(target.parent_path());
}

Result<std::string> load_installation_id(const fs::path& state_root) {
  auto text = read_whole_file(installation_id_path(state_root));
  if (!text) return text.error();
  if (!platform::valid_utf8(*text)) {
    return platform::error("The installation id file is not valid UTF-8 text.");
  }
  std::string id(trim_white_space(*text));
  // A file with nothing but white space counts as empty too, since trimming comes first.
  if (id.empty()) return platform::error("INSTALLATION_ID_EMPTY");
  return id;
}

}  // namespace voice_identity
