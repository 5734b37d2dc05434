// Runs a call body under the session's command check, in slices of at most
// 5 ms, and makes sure the call's control block ends up stopped however the
// call ends: an outcome of the check, the body's own end, an exception,
// cancellation from outside, or the coroutine being destroyed unfinished
// (the runtime shut down).
#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "call_privacy/control.hpp"
#include "platform/wakeup.hpp"

namespace call_privacy {

// The longest the body runs before the check is consulted again.
inline constexpr std::chrono::milliseconds supervise_slice{5};
// With a check that is told of its changes: the longest the loop sleeps
// without being told, a bound for anything the check sees that nobody signals.
inline constexpr std::chrono::milliseconds supervise_unsignalled_limit{100};

namespace detail {

// Sets the stopped bit when destroyed. It is a parameter of the supervising
// coroutine, so it lives in the coroutine frame from the moment the awaitable
// is made, and fires even for a frame that is destroyed without ever running.
class StopOnExit {
 public:
  explicit StopOnExit(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  StopOnExit(StopOnExit&& other) noexcept = default;
  StopOnExit& operator=(StopOnExit&&) = delete;
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;
  ~StopOnExit() {
    if (control_) control_->stop();
  }

 private:
  std::shared_ptr<Control> control_;
};

using Strand = asio::strand<asio::any_io_executor>;

// The body, the slice loop and the body's completion all run on one strand,
// so this state needs no lock.
template <class R>
struct BodyRun {
  BodyRun(const Strand& s, std::shared_ptr<platform::Wakeup> c)
      : strand(s), wake(s), changed(std::move(c)) {}
  Strand strand;
  asio::steady_timer wake;           // the slice timer; cancelled when the body finishes
  std::shared_ptr<platform::Wakeup> changed;  // signalled on what the check looks at, if given
  asio::cancellation_signal cancel;  // abandons the body
  bool started = false;
  bool finished = false;
  std::optional<R> result;
  std::exception_ptr failure;
};

template <class R>
asio::awaitable<void> run_body(std::shared_ptr<BodyRun<R>> run, asio::awaitable<R> body) {
  run->result.emplace(co_await std::move(body));
}

// The body runs as a coroutine of its own so that it keeps its state across
// slices; its completion wakes the slice loop.
template <class R>
void start_body(const std::shared_ptr<BodyRun<R>>& run, asio::awaitable<R> body) {
  run->started = true;
  asio::co_spawn(
      run->strand, run_body(run, std::move(body)),
      asio::bind_cancellation_slot(
          run->cancel.slot(), asio::bind_executor(run->strand, [run](std::exception_ptr failure) {
            run->failure = failure;
            run->finished = true;
            run->wake.cancel();
            if (run->changed) run->changed->signal();
          })));
}

// Cancels a running body and waits until it has unwound, so that everything
// it owned is released when this returns.
template <class R>
asio::awaitable<void> abandon(std::shared_ptr<BodyRun<R>> run) {
  if (!run->started || run->finished) co_return;
  run->cancel.emit(asio::cancellation_type::terminal);
  while (!run->finished) {
    run->wake.expires_at(std::chrono::steady_clock::time_point::max());
    co_await run->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
}

// The loop itself, on the strand. The result is optional only because
// co_spawn needs a default-constructible value.
template <class O, class R, class Check>
asio::awaitable<std::optional<std::variant<O, R>>> run_slices(std::shared_ptr<BodyRun<R>> run,
                                                              asio::awaitable<R> body,
                                                              Check check) {
  using clock = std::chrono::steady_clock;
  // Cancellation from outside is handled below, so that the body is always
  // abandoned first; Asio would otherwise throw at the next co_await.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    std::optional<O> decided;
    try {
      decided = check();
    } catch (...) {
      // A throwing check is a bug, but the body must not outlive the call.
      if (run->started && !run->finished) run->cancel.emit(asio::cancellation_type::terminal);
      throw;
    }
    if (decided) {
      co_await abandon(run);
      co_return std::variant<O, R>(std::in_place_index<0>, std::move(*decided));
    }

    // Taken before the body starts: a body that runs through its first slice
    // without suspending has had its slice.
    const auto deadline = clock::now() + supervise_slice;
    if (!run->started) start_body(run, std::move(body));
    if (run->changed) {
      // Told of every change: sleep until one, or the body's end, then check
      // first, as when the timer wins a tie.
      if (!run->finished) {
        asio::cancellation_state outside = co_await asio::this_coro::cancellation_state;
        if (outside.cancelled() != asio::cancellation_type::none) {
          co_await abandon(run);
          throw asio::system_error(asio::error::operation_aborted);
        }
        co_await run->changed->wait_until(clock::now() + supervise_unsignalled_limit);
        continue;
      }
      if (run->failure) std::rethrow_exception(run->failure);
      co_return std::variant<O, R>(std::in_place_index<1>, std::move(*run->result));
    }
    while (!run->finished && clock::now() < deadline) {
      asio::cancellation_state outside = co_await asio::this_coro::cancellation_state;
      if (outside.cancelled() != asio::cancellation_type::none) {
        co_await abandon(run);
        throw asio::system_error(asio::error::operation_aborted);
      }
      run->wake.expires_at(deadline);
      co_await run->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
    // When the body and the timer are both done, the timer wins: the check
    // comes first, and the body's result is taken in the next slice.
    if (clock::now() >= deadline) continue;
    if (run->failure) std::rethrow_exception(run->failure);
    co_return std::variant<O, R>(std::in_place_index<1>, std::move(*run->result));
  }
}

template <class O, class R, class Check>
asio::awaitable<std::variant<O, R>> supervised([[maybe_unused]] StopOnExit stop_on_exit,
                                               asio::awaitable<R> body, Check check,
                                               std::shared_ptr<platform::Wakeup> changed) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto run = std::make_shared<BodyRun<R>>(strand, std::move(changed));
  auto outcome = co_await asio::co_spawn(
      strand, run_slices<O>(run, std::move(body), std::move(check)), asio::use_awaitable);
  co_return std::move(*outcome);
}

}  // namespace detail

// The outcome type a check decides: check() returns std::optional<O>.
template <class Check>
using outcome_of = typename std::invoke_result_t<Check&>::value_type;

// Repeats: call `check`; if it decides an outcome, abandon the body (cancel it
// and wait until it has unwound) and return the outcome; otherwise let the
// body run until it finishes or for 5 ms, whichever comes first (the timer
// wins a tie), and return the body's result once it has finished. The body is
// started once, at the first slice, and keeps running across slices. An
// exception of the body or of the check propagates. On every way out the
// stopped bit of `control` is set.
//
// The body and the check run on one strand of the awaiting coroutine's
// executor, never at the same time; tasks the body spawns on its own executor
// share that strand.
template <class R, class Check>
asio::awaitable<std::variant<outcome_of<Check>, R>> supervise(std::shared_ptr<Control> control,
                                                              asio::awaitable<R> body,
                                                              Check check) {
  static_assert(!std::is_void_v<R>, "the call body must produce a value");
  return detail::supervised<outcome_of<Check>>(detail::StopOnExit(std::move(control)),
                                               std::move(body), std::move(check), nullptr);
}

// The same for a check that is told of every change it would see: `changed`
// is signalled (from any thread) whenever the check's answer may differ.
// Instead of every 5 ms, the check is consulted at each signal and when the
// body finishes, and at least every 100 ms; a change is thus acted on at once,
// and a call in which nothing happens costs no wake-ups here.
template <class R, class Check>
asio::awaitable<std::variant<outcome_of<Check>, R>> supervise(
    std::shared_ptr<Control> control, asio::awaitable<R> body, Check check,
    std::shared_ptr<platform::Wakeup> changed) {
  static_assert(!std::is_void_v<R>, "the call body must produce a value");
  return detail::supervised<outcome_of<Check>>(detail::StopOnExit(std::move(control)),
                                               std::move(body), std::move(check),
                                               std::move(changed));
}

}  // namespace call_privacy
