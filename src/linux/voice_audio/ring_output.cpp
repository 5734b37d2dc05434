/*
 * Plays a sound file over and over through an external player, on a thread owned by a RingOutput.
 * The thread alternates rings and pauses, and both poll one atomic stop flag, so stopping takes
 * effect within about one poll interval. The first failure ends the pattern and is stored in the
 * shared state, where the owner reads it with error(). Destroying or reassigning the RingOutput
 * sets the flag and joins the thread.
 */
#include "voice_audio/ring_output.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "platform/process.hpp"
#include "voice_audio/tools.hpp"

namespace voice_audio {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* ring_file_name = "quorbit-ring.oga";

platform::Result<fs::path> executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return platform::os_error(errno);
    // readlink adds no terminator and cuts a long path without an error, so only a count below the
    // buffer size proves the path is whole: 255 bytes fit the first buffer, 256 cause another try
    // with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // possibly truncated: try a larger buffer
  }
}

// Waits `length`, looking at `stop` every 10 ms. False when stopped.
bool pause(const std::atomic<bool>& stop, Clock::duration length) {
  const auto from = Clock::now();
  while (!stop.load()) {
    if (Clock::now() - from >= length) return true;
    std::this_thread::sleep_for(stop_poll_interval);
  }
  return false;
}

}  // namespace

platform::Result<fs::path> ring_file() {
  auto exe = executable_path();
  if (!exe) return platform::error("Ringer executable path: " + exe.message());
  fs::path dir = exe->parent_path();
  if (dir.empty()) return platform::error("Ringer executable directory unavailable");
  return dir / ring_file_name;
}

platform::Status play_ring_file(const std::optional<Endpoint>& output,
                                const std::atomic<bool>& stop, Clock::duration limit) {
  auto file = ring_file();
  if (!file) return file.error();
  struct stat st;
  // Checked before the player starts, so a missing file gets a message of its own instead of just
  // an exit status.
  if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return platform::error("Ringer sound file is missing: " + file->string());
  }
  auto player = platform::Child::spawn(ring_player_command(output, *file), platform::Stream::null,
                                       platform::Stream::null, platform::Stream::null);
  if (!player) return platform::error("Ringer playback start: " + player.message());

  const auto started = Clock::now();
  while (!stop.load()) {
    if (Clock::now() - started >= limit) break;
    if (auto status = player->try_wait()) {
      if (status->success()) return {};
      return platform::error("Ringer playback exited with " + exit_status_text(*status));
    }
    std::this_thread::sleep_for(stop_poll_interval);
  }
  // Reached when the stop flag is set or the limit has passed; cutting the sound short is normal
  // here, so the result is success.
  player->kill();  // SIGKILL and reap
  return {};
}

// Owned jointly by the RingOutput and its thread, so the flag and the error stay at one address
// when the RingOutput is moved.
struct RingOutput::Shared {
  std::atomic<bool> stop{false};
  mutable std::mutex lock;
  std::optional<std::string> error;  // guarded by lock; the first failure wins

  void fail(std::string text) {
    std::lock_guard guard(lock);
    if (!error) error = std::move(text);
  }
};

namespace {

// Rings until stopped or until a ring fails; returns that failure.
platform::Status ring_pattern(const std::optional<Endpoint>& output,
                              const std::atomic<bool>& stop) {
  // One pause follows each ring. With both rings cut at 350 ms a round takes 350 + 200 + 350 + 700
  // = 1600 ms, plus polling and player start time.
  const Clock::duration pauses[] = {short_pause, long_pause};
  while (!stop.load()) {
    for (auto pause_length : pauses) {
      auto rang = play_ring_file(output, stop, ring_limit);
      if (!rang) return rang;
      // Measured from the moment the ring returned.
      if (!pause(stop, pause_length)) return {};
    }
  }
  return {};
}

}  // namespace

RingOutput RingOutput::start(std::optional<Endpoint> output) {
  RingOutput ring;
  ring.shared_ = std::make_shared<Shared>();
  try {
    // The thread captures the shared state and its own copy of the endpoint, never the RingOutput
    // itself, which may move while the thread runs.
    ring.player_ = std::thread([output = std::move(output), shared = ring.shared_] {
      ::pthread_setname_np(::pthread_self(), "ring-player");
      auto rang = ring_pattern(output, shared->stop);
      if (!rang) shared->fail(rang.message());
    });
  } catch (const std::system_error& e) {
    // Without a thread there is no ringing: say so where the owner looks.
    ring.shared_->fail(std::string("Ringer thread could not start: ") + e.what());
  }
  return ring;
}

RingOutput& RingOutput::operator=(RingOutput&& other) noexcept {
  if (this != &other) {
    // The current thread must be joined first: assigning to a std::thread that is still joinable
    // ends the program.
    stop();
    shared_ = std::move(other.shared_);
    player_ = std::move(other.player_);
  }
  return *this;
}

RingOutput::~RingOutput() { stop(); }

void RingOutput::stop() noexcept {
  // The flag goes before the join, or the join could wait for as long as the ringing lasts. A
  // moved-from object has neither state nor thread, so both steps are skipped.
  if (shared_) shared_->stop.store(true);
  if (player_.joinable()) player_.join();
}

std::optional<std::string> RingOutput::error() const {
  if (!shared_) return std::nullopt;
  std::lock_guard guard(shared_->lock);
  return shared_->error;
}

}  // namespace voice_audio
