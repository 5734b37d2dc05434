#include "platform/wakeup.hpp"

#include <asio/async_result.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace platform {

Wakeup::Wakeup(const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(executor)) {}

void Wakeup::signal() {
  std::lock_guard guard(state_->lock);
  state_->signalled = true;
  state_->timer.cancel();
}

asio::awaitable<void> Wakeup::wait_until(std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  // Set up under the lock: a signal comes either before (and the wait ends at
  // once) or after (and cancels it).
  auto start = [state = state_, deadline](auto handler) {
    std::lock_guard guard(state->lock);
    state->timer.expires_at(state->signalled ? Clock::time_point{} : deadline);
    state->timer.async_wait(std::move(handler));
  };
  auto token = asio::experimental::as_tuple(asio::use_awaitable);
  (void)co_await asio::async_initiate<decltype(token), void(asio::error_code)>(std::move(start),
                                                                             token);
  // Whatever was signalled until now is for the waiter to look at next.
  std::lock_guard guard(state_->lock);
  state_->signalled = false;
}

}  // namespace platform
