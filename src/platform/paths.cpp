/*
 * Derives the state directory from the environment and makes directories private to the user.
 */
#include "platform/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

Result<fs::path> data_home() {
  fs::path candidate;
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) {
    candidate = xdg;
  } else if (const char* home = std::getenv("HOME")) {
    candidate = fs::path(home) / ".local/share";
  } else {
    return error("HOME missing");
  }
  // An empty XDG_DATA_HOME gives an empty path, which is not absolute, so it is refused here
  // instead of falling back to HOME.
  if (!candidate.is_absolute()) return error("Data path must be absolute");
  return candidate;
}

Result<fs::path> state_root() {
  auto data = data_home();
  if (!data) return data.error();
  return *data / "Quorbit";
}

Status private_dir(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    // stat followed links; lstat looks at the path itself, so a link to a directory fails the
    // S_ISDIR test below.
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      return error("State directory is not owned by this user");
    }
  }
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return error(ec.message());
  // Also resets the mode of a directory that already existed.
  if (::chmod(path.c_str(), 0700) != 0) return os_error(errno);
  return {};
}

}  // namespace platform
