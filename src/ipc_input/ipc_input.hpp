// The standard-input reader: frames and checks each command line, sends the
// call-control actions straight to the call worker, and hands every other
// line to the main thread's dispatcher.
//
//   {"action":"mute","muted":false}   -> Mute{false} to the worker
//   {"action":"sidetone","level":12}  -> the line, unchanged, to the dispatcher
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/channel.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/unique_fd.hpp"
#include "voice_call/command.hpp"

namespace ipc_input {

inline constexpr std::size_t max_line_bytes = 4096;
inline constexpr const char* invalid_utf8_text = "stream did not contain valid UTF-8";
inline constexpr const char* too_long_text = "Command too long";

using LineSender = platform::Sender<std::string>;
using LineReceiver = platform::Receiver<std::string>;

// One line at a time: a line, none at end of input, or a read error.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual platform::Result<std::optional<std::string>> next_line() = 0;
};

// Lines from a descriptor: a line ends at a line feed, which is removed with
// one carriage return right before it; a final line without a line feed is
// still a line; a line that is not valid UTF-8 is a read error.
class FdLineSource final : public LineSource {
 public:
  explicit FdLineSource(int fd) : fd_(fd) {}
  platform::Result<std::optional<std::string>> next_line() override;

 private:
  int fd_;  // not owned
  std::string buffer_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

// The worker command for one of the five fast-path actions, or none when the
// line belongs to the dispatcher.
std::optional<voice_call::Command> fast_path(const platform::json& value);

// The reading loop. `report` writes an error event. Returns once input ends,
// fails, says "quit", or a receiver is gone; on the way out it drops the line
// sender, sets QUITTING, sends Quit and drops the command sender.
void pump(LineSource& input, LineSender lines, voice_call::CommandSender commands,
          const std::function<void(const std::string&)>& report);

}  // namespace ipc_input
