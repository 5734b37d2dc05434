// Event lines on standard output: one compact JSON object and a line feed,
// written whole under one process-wide lock so lines of threads never mix.
//
//   {"event":"error","message":"Unknown command"}
#pragma once

#include <functional>

#include "platform/json.hpp"

namespace platform {

void emit(const json& event);

// Writes an event already serialised compactly (without the line feed).
void emit_text(std::string text);

// Writes {"event":"error","message":message}.
void emit_error(const std::string& message);

// Called once, on the thread whose write failed, when standard output can no
// longer be written (the front end went away). Later events are dropped.
void on_output_lost(std::function<void()> handler);

// Where events go; standard output unless a test redirects it.
void set_output_fd(int fd);

}  // namespace platform
