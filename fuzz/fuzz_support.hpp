// Shared by the fuzz targets: a failed check that libFuzzer reports as a crash
// (with the input kept), a private scratch directory on tmpfs for parsers that
// read files, and a reference UTF-8 decoder written apart from the project's.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "\nFUZZ CHECK FAILED at %s:%d: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition)                                         \
  do {                                                                \
    if (!(condition)) ::fuzz::fail(__FILE__, __LINE__, #condition); \
  } while (0)

// A directory of this process alone, made on first use and removed at exit:
// under $QUORBIT_FUZZ_TMP (scripts/fuzz.sh), else /dev/shm (tmpfs), else $TMPDIR.
inline const std::filesystem::path& scratch_dir() {
  // Never destroyed: the removal at exit runs after static destructors would.
  static const std::filesystem::path* const dir = [] {
    std::string base;
    if (const char* t = std::getenv("QUORBIT_FUZZ_TMP"); t && *t) {
      base = t;
    } else if (::access("/dev/shm", W_OK) == 0) {
      base = "/dev/shm";
    } else if (const char* t = std::getenv("TMPDIR"); t && *t) {
      base = t;
    } else {
      base = "/tmp";
    }
    std::string pattern = base + "/quorbit-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    auto* made = new std::filesystem::path(pattern);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return made;
  }();
  return *dir;
}

// Replaces `path` with exactly `bytes` (parents created).
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    std::abort();
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) {
      std::perror("write");
      std::abort();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// Reference UTF-8 decoding (RFC 3629): the code points, or nothing when the
// bytes are not well formed. Deliberately plain: decode by the bit patterns,
// then refuse overlong forms, surrogates and values above U+10FFFF.
inline std::optional<std::u32string> reference_utf8(std::string_view bytes) {
  std::u32string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    int n;
    char32_t cp;
    if (b0 <= 0x7F) {
      n = 0, cp = b0;
    } else if (b0 >= 0xC0 && b0 <= 0xDF) {
      n = 1, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 2, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF7) {
      n = 3, cp = b0 & 0x07;
    } else {
      return std::nullopt;
    }
    if (bytes.size() - i - 1 < static_cast<std::size_t>(n)) return std::nullopt;
    for (int k = 1; k <= n; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if (b < 0x80 || b > 0xBF) return std::nullopt;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += static_cast<std::size_t>(n) + 1;
  }
  return out;
}

inline bool reference_valid_utf8(std::string_view bytes) {
  return reference_utf8(bytes).has_value();
}

}  // namespace fuzz
