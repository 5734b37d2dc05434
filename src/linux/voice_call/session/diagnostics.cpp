/*
 * Turns the facts of a call into JSON records and writes each as a file named after the call id.
 * The three writers start from the same common fields, add their own and hand the object to
 * write_record, which does the checking and the file work. An unusable id, an unresolved
 * directory, text that cannot be dumped or a failed open ends the write quietly, with nothing
 * returned to the caller. Diagnostic ties the counters record to the end of a scope.
 */
#include "voice_call/session/diagnostics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/build_label.hpp"
#include "platform/json.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"

namespace voice_call {

namespace fs = std::filesystem;
using platform::json;

namespace {

// A record's file name must stay inside the directory.
bool usable_call_id(const std::string& call_id) {
  // The path reaches open() as a C string, so a zero byte in the id would cut the name short and
  // lose the suffix.
  return !call_id.empty() && call_id != "." && call_id != ".." &&
         call_id.find('/') == std::string::npos && call_id.find('\0') == std::string::npos;
}

json common(const std::string& call_id) {
  return json{{"audio_recording_saved", false},
              {"build", platform::build_label},
              {"call_id", call_id}};
}

void write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    // A signal that interrupts the write costs nothing: the same bytes are tried again. Any other
    // error ends the loop, and what was already written stays.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void write_record(const std::string& call_id, const char* suffix, const json& record) {
  if (!usable_call_id(call_id)) return;
  auto dir = diagnostics_dir();
  if (!dir) return;
  std::error_code ignored;
  // The error is dropped because a directory that is still absent makes the open below fail, which
  // ends the write there.
  fs::create_directories(*dir, ignored);  // 0777 less the process umask: 0700

  // Dumped before the file is opened, since O_TRUNC empties it: a record that cannot be dumped
  // leaves the earlier file intact.
  std::string text;
  try {
    text = record.dump(2);  // sorted keys, two spaces, no final line feed
  } catch (const json::exception&) {
    return;  // text that is not UTF-8 cannot be written as JSON
  }
  const fs::path file = *dir / (call_id + suffix);
  // A plain write that replaces an earlier record of the same kind; a link
  // planted in the directory is not followed.
  platform::UniqueFd fd(
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return;
  write_all(fd.get(), text);
}

}  // namespace

std::optional<fs::path> diagnostics_dir() {
  auto root = platform::state_root();
  if (!root) return std::nullopt;
  return *root / "Voice" / "Diagnostics";
}

void write_call_exit(const std::string& call_id, const std::string& exit_kind,
                     const std::optional<std::string>& error, const std::string& connection_state) {
  json record = common(call_id);
  record["exit_kind"] = exit_kind;
  // The key is present even without an error, as null.
  record["error"] = error ? json(*error) : json(nullptr);
  record["connection_state"] = connection_state;
  write_record(call_id, "-exit.json", record);
}

void write_call_result(const std::string& call_id, const std::string& state,
                       const std::string& reason) {
  json record = common(call_id);
  record["state"] = state;
  record["reason"] = reason;
  write_record(call_id, "-result.json", record);
}

void write_diagnostic(const std::string& call_id, const Counts& counts) {
  json record = common(call_id);
  record["counters"] = to_json(counts);
  record["owner_observed_speech"] = "NOT_RECORDED";
  write_record(call_id, ".json", record);
}

Diagnostic::~Diagnostic() {
  counts_->update([&](const Counts& counts) { write_diagnostic(call_id_, counts); });
}

}  // namespace voice_call
