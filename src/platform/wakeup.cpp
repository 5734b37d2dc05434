#include "platform/wakeup.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace platform {

Wakeup::Wakeup(const asio::any_io_executor& executor)
    : signals_(std::make_shared<Signals>(executor, 1)) {}

void Wakeup::signal() const {
  // A full buffer already holds a signal: this one adds nothing.
  (void)signals_->try_send(asio::error_code(), true);
}

asio::awaitable<void> Wakeup::wait_until(std::chrono::steady_clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto quietly = asio::experimental::as_tuple(asio::use_awaitable);
  // A signal already waiting ends the wait without a timer.
  if (signals_->try_receive([](asio::error_code, bool) {})) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await (signals_->async_receive(quietly) || timer.async_wait(quietly));
}

}  // namespace platform
