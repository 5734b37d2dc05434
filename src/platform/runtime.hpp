// A multi-threaded asynchronous runtime: a thread pool that runs coroutines,
// timers and I/O.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <type_traits>

namespace platform {

class Runtime {
 public:
  // `threads` 0: one per processor.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();  // stops the pool and joins its threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using executor_type = asio::thread_pool::executor_type;
  executor_type executor() { return pool_.get_executor(); }

  // Runs `task` on the runtime and waits for its result on the calling thread.
  // An exception escaping the task is rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
      return asio::co_spawn(executor(), std::move(task), asio::use_future).get();
    } else {
      // A future needs a default-constructible value: carry it in an optional.
      auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(t);
      };
      return *asio::co_spawn(executor(), wrapped(std::move(task)), asio::use_future).get();
    }
  }

 private:
  asio::thread_pool pool_;
};

// Waits `d` on the current coroutine's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace platform
