#include "support/sink_recorder.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace test_support {

SinkRecorder::SinkRecorder(const std::string& sink) {
  // Without stream.capture.sink the stream would record the default source.
  auto child = platform::Child::spawn(
      {"/usr/bin/pw-record", "-P", "{ stream.capture.sink=true }", "--target", sink, "--format",
       "s16", "--rate", "48000", "--channels", "1", "-"},
      platform::Stream::null, platform::Stream::pipe, platform::Stream::inherit);
  if (!child) {
    failure_ = "cannot start pw-record: " + child.message();
    return;
  }
  recorder_.emplace(std::move(*child));
  reader_ = std::thread([this, fd = recorder_->output().get()] { read_all(fd); });
}

SinkRecorder::~SinkRecorder() { stop(); }

void SinkRecorder::read_all(int fd) {
  unsigned char buffer[8192];
  bool odd = false;
  unsigned char low = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard guard(lock_);
    for (ssize_t i = 0; i < n; ++i) {
      if (!odd) {
        low = buffer[i];
        odd = true;
        continue;
      }
      odd = false;
      int value = static_cast<std::int16_t>(static_cast<std::uint16_t>(buffer[i] << 8 | low));
      int magnitude = std::abs(value);
      ++heard_.samples;
      if (magnitude > heard_.peak) heard_.peak = magnitude;
      if (magnitude >= loud_level) ++heard_.loud_samples;
    }
    changed_.notify_all();
  }
}

bool SinkRecorder::wait_for_samples(std::uint64_t samples, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return heard_.samples >= samples; });
}

Heard SinkRecorder::stop() {
  if (recorder_) recorder_->kill();  // the pipe's end then ends the reader
  if (reader_.joinable()) reader_.join();
  std::lock_guard guard(lock_);
  return heard_;
}

}  // namespace test_support
