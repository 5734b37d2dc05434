// Helpers shared by the engine's tests: pipes standing in for the tools'
// pipes, waiting with deadlines, the process-wide sidetone level.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/flags.hpp"
#include "platform/unique_fd.hpp"

namespace voice_audio::testing {

using namespace std::chrono_literals;

// Polls `done` every millisecond until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Sets the process-wide sidetone level for one test.
class ScopedSidetone {
 public:
  explicit ScopedSidetone(std::uint8_t level) { platform::SIDETONE.store(level); }
  ~ScopedSidetone() { platform::SIDETONE.store(0); }
  ScopedSidetone(const ScopedSidetone&) = delete;
  ScopedSidetone& operator=(const ScopedSidetone&) = delete;
};

struct Pipe {
  platform::UniqueFd read_end, write_end;

  // `bytes`: capacity to ask for (0 keeps the default).
  explicit Pipe(int bytes = 0) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_end.reset(p[0]);
    write_end.reset(p[1]);
    if (bytes > 0 && ::fcntl(p[1], F_SETPIPE_SZ, bytes) < 0)
      throw std::runtime_error("F_SETPIPE_SZ");
  }
};

// Bytes waiting in a pipe, through any descriptor of it.
inline int waiting(int fd) {
  int n = -1;
  ::ioctl(fd, FIONREAD, &n);
  return n;
}

// True once the next 1920-byte block no longer fits a pipe written in such
// blocks: the kernel fills each page of the pipe with whole blocks only.
inline bool pipe_full_for_blocks(int fd) {
  const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
  const int page = static_cast<int>(::sysconf(_SC_PAGESIZE));
  return waiting(fd) >= capacity / page * (page / 1920 * 1920);
}

inline void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) throw std::runtime_error("write");
    done += static_cast<std::size_t>(n);
  }
}

// `count` frames of 960 identical samples, as the capture tool writes them.
inline std::vector<std::uint8_t> pcm_frames(int count, std::int16_t value) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(count) * 1920);
  const auto v = static_cast<std::uint16_t>(value);
  for (int i = 0; i < count * 960; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(v & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return bytes;
}

inline std::vector<std::int16_t> pcm_samples(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return samples;
}

// A thread whose end can be awaited with a deadline.
class TestThread {
 public:
  TestThread() = default;
  template <class F>
  explicit TestThread(F f) {
    auto done = std::make_shared<std::promise<void>>();
    ended_ = done->get_future();
    thread_ = std::thread([f = std::move(f), done]() mutable {
      f();
      done->set_value();
    });
  }
  TestThread(TestThread&&) = default;
  TestThread& operator=(TestThread&&) = default;
  ~TestThread() {
    if (thread_.joinable()) thread_.join();
  }
  bool ended_within(std::chrono::milliseconds limit = 10s) {
    return ended_.valid() && ended_.wait_for(limit) == std::future_status::ready;
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::future<void> ended_;
};

}  // namespace voice_audio::testing
