// The fixed build label: in the "identity" event and in every call record.
#pragma once

namespace platform {

inline constexpr const char* build_label = "Linux Privacy & Setup candidate 3 / Windows 0.6.4 protocol";

}  // namespace platform
