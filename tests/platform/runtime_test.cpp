#include "platform/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

#include "platform/result.hpp"
#include "support/own_threads.hpp"

namespace {

using test_support::thread_count;

asio::awaitable<int> answer() { co_return 42; }
asio::awaitable<platform::Result<std::string>> refusal() {
  co_return platform::error("no");  // not default-constructible
}
asio::awaitable<void> failing() {
  throw std::runtime_error("thrown in the task");
  co_return;
}

TEST(Runtime, BlockOnHandsOverValuesResultsAndExceptions) {
  platform::Runtime runtime(2);
  EXPECT_EQ(runtime.block_on(answer()), 42);
  auto refused = runtime.block_on(refusal());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), "no");
  EXPECT_THROW(
      {
        try {
          runtime.block_on(failing());
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "thrown in the task");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(runtime.block_on(asio::make_strand(runtime.executor()), answer()), 42);
}

TEST(Runtime, WaitingForATaskStartsNoThreadBeyondThePool) {
  platform::Runtime runtime(2);
  // Counted once the pool runs (a sanitizer adds a thread of its own then).
  const int with_pool = thread_count();
  for (int i = 0; i < 3; ++i) {
    runtime.block_on(answer());
    (void)runtime.block_on(asio::make_strand(runtime.executor()), refusal());
  }
  EXPECT_EQ(thread_count(), with_pool);
}

// Named threads are what ps, top and perf show of the process: each of the
// pool's threads gets the name, and the blocking pool's one its own.
TEST(Runtime, NamesEveryThreadOfItsPools) {
  auto count = [](const std::string& names, const std::string& name) {
    int n = 0;
    for (auto at = names.find(name); at != std::string::npos; at = names.find(name, at + 1)) ++n;
    return n;
  };
  platform::Runtime runtime(3, "test-pool");
  EXPECT_EQ(count(test_support::thread_names(), "test-pool"), 3) << test_support::thread_names();
  auto on = runtime.block_on(runtime.run_blocking([] {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return std::string(name);
  }));
  EXPECT_EQ(on, "blocking-job");
}

}  // namespace
