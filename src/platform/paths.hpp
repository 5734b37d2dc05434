// The per-user state directory and private directories under it.
#pragma once

#include <filesystem>

#include "platform/result.hpp"

namespace platform {

// $XDG_DATA_HOME when set (even empty), else $HOME/.local/share; must be absolute.
Result<std::filesystem::path> data_home();

// data_home()/Quorbit; creates and checks nothing.
Result<std::filesystem::path> state_root();

// Makes sure `path` is a directory owned by this user with mode 0700,
// creating it and missing parents if absent. Refuses symbolic links.
Status private_dir(const std::filesystem::path& path);

}  // namespace platform
