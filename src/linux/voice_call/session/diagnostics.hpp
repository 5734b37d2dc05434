// Small JSON records left on disk about each call, so that a failed or silent
// call can be examined afterwards; never any audio. One directory,
// <data>/Quorbit/Voice/Diagnostics, three files per call:
//
//   <call id>-exit.json    how the session ended
//   <call id>-result.json  the final state the service reported
//   <call id>.json         the media counters
//
// {
//   "audio_recording_saved": false,
//   "build": "Linux Privacy & Setup candidate 3 / Windows 0.6.4 protocol",
//   "call_id": "c1",
//   "connection_state": "Connected",
//   "error": null,
//   "exit_kind": "hangup_command"
// }
//
// The writers never fail towards their caller: whatever goes wrong, the call
// goes on exactly as it would have.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "voice_call/media/counts.hpp"

namespace voice_call {

void write_call_exit(const std::string& call_id, const std::string& exit_kind,
                     const std::optional<std::string>& error, const std::string& connection_state);
void write_call_result(const std::string& call_id, const std::string& state,
                       const std::string& reason);
void write_diagnostic(const std::string& call_id, const Counts& counts);

// Where the records go: the data directory's Quorbit/Voice/Diagnostics; none
// when the data directory cannot be resolved.
std::optional<std::filesystem::path> diagnostics_dir();

// Writes the counters record when destroyed, however the call body ends, with
// the counters as they are at that moment (their lock held meanwhile).
class Diagnostic {
 public:
  Diagnostic(std::string call_id, std::shared_ptr<CountsCell> counts)
      : call_id_(std::move(call_id)), counts_(std::move(counts)) {}
  ~Diagnostic();
  Diagnostic(const Diagnostic&) = delete;
  Diagnostic& operator=(const Diagnostic&) = delete;

 private:
  std::string call_id_;
  std::shared_ptr<CountsCell> counts_;
};

}  // namespace voice_call
