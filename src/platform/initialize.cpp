/*
 * Prepares the private directories, then takes the lock, stopping at the first failure.
 */
#include "platform/initialize.hpp"

#include <sys/stat.h>

#include "platform/paths.hpp"

namespace platform {

Result<FileLock> initialize(uid_t effective_uid) {
  ::umask(077);  // before anything is created
  if (effective_uid == 0) return error(root_refused_text);
  auto root = state_root();
  if (!root) return root.error();
  // The lock file lives in this directory, so it must exist before acquire.
  if (auto s = private_dir(*root); !s) return s.error();
  if (auto s = private_dir(*root / "Voice"); !s) return s.error();
  return FileLock::acquire(*root / "ubuntu-client.lock");
}

}  // namespace platform
