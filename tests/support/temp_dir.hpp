// A fresh private directory for one test, removed with everything in it.
#pragma once

#include <filesystem>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Writes `text` to `path` (creating parents) with the given mode.
void write_file(const std::filesystem::path& path, const std::string& text, unsigned mode = 0644);
std::string read_file(const std::filesystem::path& path);
// An executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

}  // namespace test_support
