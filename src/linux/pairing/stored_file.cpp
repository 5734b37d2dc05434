/*
 * Reads a file to its end in chunks, keeping an absent file apart from one that cannot be read.
 */
#include "pairing/stored_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.hpp"

namespace pairing {

platform::Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // An empty file does not end here: it gives an optional that holds an empty string.
    if (errno == ENOENT) return std::optional<std::string>{};
    return platform::os_error(errno);
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) return std::optional<std::string>(std::move(text));
    if (n < 0) {
      // A signal interrupted the read before it took anything, so trying again loses no bytes.
      if (errno == EINTR) continue;
      return platform::os_error(errno);
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace pairing
