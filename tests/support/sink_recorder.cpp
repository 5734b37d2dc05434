/*
 * Runs pw-record as a child process while a thread turns the bytes from its pipe into samples. The
 * thread appends to the vectors and figures under lock_, and the queries copy out under the same
 * lock, so they may be called while recording goes on. Stopping kills the child first, which ends
 * the pipe and with it the thread.
 */
#include "support/sink_recorder.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "support/pipewire_session.hpp"

namespace test_support {

namespace {
// How long `count` samples play.
std::chrono::steady_clock::duration playing_time(std::size_t count) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(count) / SinkRecorder::rate));
}
}  // namespace

SinkRecorder::SinkRecorder(const std::string& node, const std::filesystem::path& runtime_dir,
                           Capture capture) {
  std::vector<std::string> argv{"/usr/bin/pw-record"};
  // Without stream.capture.sink the stream would record the default source.
  if (capture == Capture::sink_monitor) {
    argv.insert(argv.end(), {"-P", "{ stream.capture.sink=true }"});
  }
  argv.insert(argv.end(), {"--target", node, "--format", "s16", "--rate", std::to_string(rate),
                           "--channels", "1", "-"});
  auto child = platform::Child::spawn(with_audio_priority(argv), platform::Stream::null,
                                      platform::Stream::pipe, platform::Stream::inherit,
                                      environment_for_session(runtime_dir));
  // On failure there is neither child nor thread; stop() then finds nothing to end and the queries
  // see no samples.
  if (!child) {
    failure_ = "cannot start pw-record: " + child.message();
    return;
  }
  recorder_.emplace(std::move(*child));
  // The thread borrows the descriptor that recorder_ owns, so recorder_ has to stay in place until
  // the thread is joined.
  reader_ = std::thread([this, fd = recorder_->output().get()] { read_all(fd); });
}

SinkRecorder::~SinkRecorder() { stop(); }

void SinkRecorder::read_all(int fd) {
  unsigned char buffer[8192];
  // A read may end in the middle of a sample, so the pending low byte is kept across reads: 0x34
  // ending one read and 0x12 starting the next give 0x1234, 4660.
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
      auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(buffer[i] << 8 | low));
      received_.push_back(value);
      // Taken as int because the magnitude of -32768 does not fit in 16 bits.
      int magnitude = std::abs(static_cast<int>(value));
      ++heard_.samples;
      if (magnitude > heard_.peak) heard_.peak = magnitude;
      if (magnitude >= loud_level) ++heard_.loud_samples;
    }
    reads_.emplace_back(received_.size(), std::chrono::steady_clock::now());
    changed_.notify_all();
  }
}

bool SinkRecorder::wait_for_samples(std::uint64_t samples, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  // Samples that came before the call count as well. If the recorder ends early, this waits out
  // the whole timeout and returns false.
  return changed_.wait_for(guard, timeout, [&] { return heard_.samples >= samples; });
}

Heard SinkRecorder::heard() const {
  std::lock_guard guard(lock_);
  return heard_;
}

std::size_t SinkRecorder::size() const {
  std::lock_guard guard(lock_);
  return received_.size();
}

std::vector<std::int16_t> SinkRecorder::raw_samples(std::size_t from, std::size_t count) const {
  std::lock_guard guard(lock_);
  // Checked first, since the unsigned subtraction below would wrap for a start past the end.
  if (from >= received_.size()) return {};
  const auto first = received_.begin() + static_cast<std::ptrdiff_t>(from);
  const auto n = std::min(count, received_.size() - from);
  return std::vector<std::int16_t>(first, first + static_cast<std::ptrdiff_t>(n));
}

std::vector<float> SinkRecorder::samples(std::size_t from, std::size_t count) const {
  const auto raw = raw_samples(from, count);
  std::vector<float> scaled(raw.size());
  std::transform(raw.begin(), raw.end(), scaled.begin(),
                 [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
  return scaled;
}

std::optional<std::chrono::steady_clock::time_point> SinkRecorder::time_of(std::size_t index) const {
  std::lock_guard guard(lock_);
  // Finds the read that delivered the sample: with reads ending at 1024 and 2048, index 1024
  // belongs to the second, as counts are one past the last index.
  auto read = std::upper_bound(reads_.begin(), reads_.end(), index,
                               [](std::size_t i, const auto& r) { return i < r.first; });
  std::optional<std::chrono::steady_clock::time_point> earliest;
  // A few seconds of later reads are plenty; beyond them a pause only adds.
  for (; read != reads_.end() && read->first - index <= 5 * static_cast<std::size_t>(rate); ++read) {
    // Continuing that example, the sample lies 1024 samples, about 21.3 ms, before the second
    // read's arrival. A delayed read only makes the estimate later, hence the minimum.
    const auto at = read->second - playing_time(read->first - index);
    if (!earliest || at < *earliest) earliest = at;
  }
  return earliest;
}

Heard SinkRecorder::stop() {
  if (recorder_) recorder_->kill();  // the pipe's end then ends the reader
  if (reader_.joinable()) reader_.join();
  // Taken only after the join: read_all() needs this lock to finish, so holding it earlier could
  // deadlock.
  std::lock_guard guard(lock_);
  return heard_;
}

}  // namespace test_support
