// A multi-threaded asynchronous runtime: a thread pool that runs coroutines,
// timers and I/O, and a one-thread pool for blocking work, made on first use
// so that a runtime that never blocks carries no idle thread for it.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace platform {

class Runtime {
 public:
  // `threads` 0: one per processor.
  explicit Runtime(unsigned threads = 0);
  ~Runtime();  // stops the pool, then waits for a blocking job still running
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  using executor_type = asio::thread_pool::executor_type;
  executor_type executor() { return pool_.get_executor(); }

  // Runs `task` on the runtime (or on `executor`, a strand of it) and waits
  // for its result on the calling thread. An exception escaping the task is
  // rethrown here.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    return block_on(executor(), std::move(task));
  }
  template <class Executor, class T>
  T block_on(const Executor& executor, asio::awaitable<T> task) {
    if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
      return wait(executor, std::move(task));
    } else {
      // Asio hands a coroutine's result over default-constructed first:
      // carry it in an optional.
      auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
        co_return co_await std::move(t);
      };
      return *wait(executor, wrapped(std::move(task)));
    }
  }

  // Runs the blocking function `f` on the blocking pool, so that it never
  // holds up a thread of the runtime; the awaiting coroutine resumes on its
  // own executor with f's result. A waiter that is cancelled still waits for
  // f to return (f cannot be interrupted); its result is then released.
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F f) {
    using R = std::invoke_result_t<F>;
    // co_spawn needs a default-constructible result: carry it in an optional.
    std::optional<R> result = co_await asio::co_spawn(
        blocking_executor(), call_blocking<R, F>(std::move(f)), asio::use_awaitable);
    co_return std::move(*result);
  }

 private:
  // The result is handed over by the completion itself, on the runtime:
  // asio::use_future would pass it through Asio's system executor, whose
  // threads (two per processor) would then idle for the rest of the process.
  template <class Executor, class T>
  static T wait(const Executor& executor, asio::awaitable<T> task) {
    std::promise<T> promise;
    std::future<T> result = promise.get_future();
    asio::co_spawn(executor, std::move(task),
                   [promise = std::move(promise)](std::exception_ptr e, auto&&... value) mutable {
                     if (e)
                       promise.set_exception(e);
                     else
                       promise.set_value(std::move(value)...);
                   });
    return result.get();
  }

  template <class R, class F>
  static asio::awaitable<std::optional<R>> call_blocking(F f) {
    co_return std::optional<R>(f());
  }
  asio::thread_pool::executor_type blocking_executor();

  asio::thread_pool pool_;
  std::once_flag blocking_made_;
  std::unique_ptr<asio::thread_pool> blocking_;
};

// Waits `d` on the current coroutine's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace platform
