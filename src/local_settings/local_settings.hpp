// Replaces a settings-like file atomically and privately: readers see the old
// or the new content whole, the new content is on disk before it is visible,
// and the file is readable by its owner only.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace local_settings {

platform::Status write(const std::filesystem::path& path, std::string_view bytes);

// The temporary name beside `path`: its extension replaced by "<uuid>.tmp"
// ("ring.json" -> "ring.<uuid>.tmp"; "notes" -> "notes.<uuid>.tmp").
std::filesystem::path temporary_path(const std::filesystem::path& path, const std::string& uuid);

}  // namespace local_settings
