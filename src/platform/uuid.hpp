#pragma once

#include <string>

namespace platform {

// A random version-4 UUID, lowercase and hyphenated (36 characters).
std::string uuid_v4();

}  // namespace platform
