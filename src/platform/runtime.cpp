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
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace platform
