// Ends one coroutine's timed wait early, from any thread: how a task that
// must look at something every so often can instead sleep until there is
// something to see, and still never longer than its deadline.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>

namespace platform {

class Wakeup {
 public:
  // `executor`: where the waiting coroutine runs.
  explicit Wakeup(const asio::any_io_executor& executor);

  // Thread-safe and never blocks for long. A signal given while nobody waits
  // is kept (one at most) and ends the next wait at once.
  void signal();

  // Returns at `deadline` or at a signal, whichever comes first. One waiter
  // at a time.
  asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  // The timer is only ever touched under the lock, so a signal from another
  // thread cannot race the wait being set up. (A channel raced against a
  // timer lost signals: Asio 1.22 channels refuse sends after a cancelled
  // receive.)
  struct State {
    explicit State(const asio::any_io_executor& executor) : timer(executor) {}
    std::mutex lock;
    asio::steady_timer timer;
    bool signalled = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace platform
