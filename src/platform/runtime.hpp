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
  // `threads` 0: one per processor, at most four. `name`, when given, names its threads
  // (at most 15 characters), as ps and top show them.
  explicit Runtime(unsigned threads = 0, const char* name = nullptr);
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
    std::promise<Outcome<T>> promise;
    std::future<Outcome<T>> result = promise.get_future();
    // The result is handed over by the completion itself, on the runtime:
    // asio::use_future would pass it through Asio's system executor, whose
    // threads (two per processor) would then idle for the rest of the process.
    asio::co_spawn(executor, guarded(std::move(task)),
                   [promise = std::move(promise)](std::exception_ptr e, Outcome<T> outcome) mutable {
                     if (e) outcome.error = std::move(e);
                     promise.set_value(std::move(outcome));
                   });
    Outcome<T> outcome = result.get();
    if (outcome.error) std::rethrow_exception(std::move(outcome.error));
    if constexpr (!std::is_void_v<T>) return std::move(*outcome.value);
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
  // What a task ended with. Its value is optional because Asio hands a
  // coroutine's result over default-constructed first.
  template <class T>
  struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
  };

  // The task's exception is caught where it was thrown and carried in the
  // result, so that the waiting thread ends up with the only reference to it.
  template <class T>
  static asio::awaitable<Outcome<T>> guarded(asio::awaitable<T> task) {
    Outcome<T> outcome;
    try {
      if constexpr (std::is_void_v<T>)
        co_await std::move(task);
      else
        outcome.value.emplace(co_await std::move(task));
    } catch (...) {
      outcome.error = std::current_exception();
    }
    co_return outcome;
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

template <>
struct Runtime::Outcome<void> {
  std::exception_ptr error;
};

// Waits `d` on the current coroutine's executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace platform
