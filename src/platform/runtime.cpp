#include "platform/runtime.hpp"

#include <thread>

namespace platform {

namespace {
unsigned pool_size(unsigned threads) {
  if (threads > 0) return threads;
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 2;
}
}  // namespace

Runtime::Runtime(unsigned threads) : pool_(pool_size(threads)) {}

Runtime::~Runtime() {
  pool_.stop();
  pool_.join();
  // A blocking job runs to its end; what it returns is released on its thread.
  if (blocking_) blocking_->join();
}

asio::thread_pool::executor_type Runtime::blocking_executor() {
  std::call_once(blocking_made_, [this] { blocking_ = std::make_unique<asio::thread_pool>(1); });
  return blocking_->get_executor();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace platform
