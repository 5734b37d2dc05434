// Ends one coroutine's timed wait early, from any thread: how a task that
// must look at something every so often can instead sleep until there is
// something to see, and still never longer than its deadline.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <memory>

namespace platform {

class Wakeup {
 public:
  // `executor`: where the waiting coroutine runs.
  explicit Wakeup(const asio::any_io_executor& executor);

  // Thread-safe and never blocks. A signal given while nobody waits is kept
  // (one at most) and ends the next wait at once.
  void signal() const;

  // Returns at `deadline` or at a signal, whichever comes first.
  asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  // (A bare void(error_code) channel does not compile with this Asio.)
  using Signals = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  std::shared_ptr<Signals> signals_;
};

}  // namespace platform
