// The two identity files under the state root, and the create-once writer
// that publishes them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace voice_identity {

// Beta/installation-id.txt and Voice/device-binding.json under the state root.
std::filesystem::path installation_id_path(const std::filesystem::path& state_root);
std::filesystem::path binding_path(const std::filesystem::path& state_root);

// Create-once file writer: the file becomes visible complete and durable, or
// not at all, and an existing file is never replaced (identical bytes count
// as success; different bytes fail with "Existing state differs; recovery is
// required").
platform::Status publish_new(const std::filesystem::path& target, std::string_view bytes);

// Beta/installation-id.txt under the state root, as UTF-8 text with white
// space trimmed at both ends; "INSTALLATION_ID_EMPTY" if nothing is left.
platform::Result<std::string> load_installation_id(const std::filesystem::path& state_root);

// The whole content of a file; the system's text on failure.
platform::Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace voice_identity
