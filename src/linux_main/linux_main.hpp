// The process entry point: start-up, the command loop and shutdown.
#pragma once

namespace linux_main {

// Runs the back end; returns the process exit status.
int run();

}  // namespace linux_main
