// What a back end's call audio ran as, seen from outside it: the quantum of
// its PipeWire session's graph (from the session's own profiler) and how its
// data thread was scheduled (from /proc).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bench_call {

// "quantum 256 samples (5.3 ms)", or why it could not be read: the most
// common cycle of the session's driver over about two seconds.
std::string graph_quantum(const std::filesystem::path& runtime_dir);

// "SCHED_OTHER, slice 500 µs" (or SCHED_FIFO, priority N) for the back end's
// thread named audio-data; why not, when there is none.
std::string data_thread_scheduling(pid_t backend);

}  // namespace bench_call
