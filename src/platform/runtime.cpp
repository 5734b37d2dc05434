#include "platform/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <latch>
#include <memory>
#include <thread>

namespace platform {

namespace {
// The most a default pool starts. Its tasks wait without holding a thread
// (blocking work has a pool of its own), so a few threads keep up with any
// load this process has; one per processor only added idle threads, each
// with its own stack and malloc arena.
constexpr unsigned default_pool_limit = 4;

unsigned pool_size(unsigned threads) {
  if (threads > 0) return threads;
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? std::min(n, default_pool_limit) : 2;
}
// Gives each of the pool's `count` threads `name`: one job per thread, each
// holding its thread until all have started, so no thread takes two.
void name_threads(asio::thread_pool& pool, unsigned count, const char* name) {
  auto started = std::make_shared<std::latch>(count);
  for (unsigned i = 0; i < count; ++i) {
    asio::post(pool, [started, name] {
      ::pthread_setname_np(::pthread_self(), name);
      started->arrive_and_wait();
    });
  }
  started->wait();
}

}  // namespace

Runtime::Runtime(unsigned threads, const char* name) : pool_(pool_size(threads)) {
  if (name != nullptr) name_threads(pool_, pool_size(threads), name);
}

Runtime::~Runtime() {
  pool_.stop();
  pool_.join();
  // A blocking job runs to its end; what it returns is released on its thread.
  if (blocking_) blocking_->join();
}

asio::thread_pool::executor_type Runtime::blocking_executor() {
  std::call_once(blocking_made_, [this] {
    blocking_ = std::make_unique<asio::thread_pool>(1);
    name_threads(*blocking_, 1, "blocking-job");
  });
  return blocking_->get_executor();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace platform
