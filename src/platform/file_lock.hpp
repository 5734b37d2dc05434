// The single-instance lock: an exclusive flock held on an open descriptor of
// the lock file. The kernel drops it when the process ends in any way.
#pragma once

#include <filesystem>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

inline constexpr const char* already_running_text = "Quorbit is already running or setup is busy";

class FileLock {
 public:
  static Result<FileLock> acquire(const std::filesystem::path& path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock() { release(); }

  // Unlocks, then closes. Safe to call more than once.
  void release();

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace platform
