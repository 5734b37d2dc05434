// Reading the module's small stored files whole.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace pairing {

// The whole content of `path`; nullopt when it does not exist; the system's
// text for any other failure (a directory in its place, no permission).
platform::Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path);

}  // namespace pairing
