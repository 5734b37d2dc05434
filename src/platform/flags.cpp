/*
 * Defines the shared flags with their starting values: not quitting, sidetone off.
 */
#include "platform/flags.hpp"

namespace platform {

std::atomic<bool> QUITTING{false};
std::atomic<std::uint8_t> SIDETONE{0};

}  // namespace platform
