// The file-system part of start-up: private mode mask, root refusal, state
// directories and the single-instance lock.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include "platform/file_lock.hpp"

namespace platform {

inline constexpr const char* root_refused_text = "Run as your desktop user, not root";

// `effective_uid` is a seam for tests; the program passes geteuid().
Result<FileLock> initialize(uid_t effective_uid);

}  // namespace platform
