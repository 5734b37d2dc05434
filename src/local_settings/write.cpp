/*
 * Replaces a file by filling a new one beside it and renaming that over the target, so a failure
 * before the rename leaves the old content untouched. The public write prepares the directory and
 * picks the temporary name. It then hands over to fill_and_rename, whose steps must keep their
 * order, and removes the leftover if one of them fails.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "local_settings/local_settings.hpp"
#include "platform/unique_fd.hpp"
#include "platform/uuid.hpp"

namespace local_settings {

namespace fs = std::filesystem;
using platform::os_error;
using platform::Status;
using platform::UniqueFd;

fs::path temporary_path(const fs::path& path, const std::string& uuid) {
  fs::path temp = path;
  temp.replace_extension(uuid + ".tmp");
  return temp;
}

namespace {

// One call may take only part of the bytes, so the view shrinks by what was written until it is
// empty.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Steps that may fail after the temporary file exists.
Status fill_and_rename(const fs::path& temp, const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return os_error(errno);
  if (auto s = write_all(fd.get(), bytes); !s) return s;
  if (::fsync(fd.get()) != 0) return os_error(errno);
  // Releasing first keeps the destructor from closing the descriptor twice, and an error from
  // close can still be reported.
  if (::close(fd.release()) != 0) return os_error(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return os_error(errno);
  // The rename changes the directory, which needs its own fsync; a failure from here on is
  // reported although the new content is already visible.
  UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return os_error(errno);
  if (::fsync(dir.get()) != 0) return os_error(errno);
  return {};
}

}  // namespace

Status write(const fs::path& path, std::string_view bytes) {
  if (!path.has_parent_path()) return platform::error("Missing settings directory");
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return platform::error(ec.message());
  const fs::path temp = temporary_path(path, platform::uuid_v4());
  Status result = fill_and_rename(temp, path, bytes);
  if (!result) ::unlink(temp.c_str());  // best effort; after the rename it is already gone
  return result;
}

}  // namespace local_settings
