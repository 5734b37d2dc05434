// This process's threads, for tests that check none are left behind.
#pragma once

#include <string>

namespace test_support {

// The kernel's own count. Listing /proc/self/task instead can skip entries
// while other threads are exiting, and so count too few.
int thread_count();

// Their names, comma-separated, for a failure message.
std::string thread_names();

}  // namespace test_support
