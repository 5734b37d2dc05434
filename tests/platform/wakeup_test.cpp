/*
 * Checks against the real clock that a signal ends a running wait, and that one sent while nobody
 * waits is kept for the next. Waits that a signal should end have a 60 s deadline but must finish
 * within 30 s, so a slow machine passes and a lost signal does not.
 */
#include "platform/wakeup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Wakeup, ASignalFromAnotherThreadEndsTheWaitLongBeforeItsDeadline) {
  platform::Runtime runtime(2);
  platform::Wakeup wakeup(runtime.executor());
  // Waits that ran out first must not spoil the signals that come later.
  for (int i = 0; i < 3; ++i) runtime.block_on(wakeup.wait_until(Clock::now() + 5ms));
  std::atomic<bool> waiting{false};
  std::thread signaller([&] {
    while (!waiting) std::this_thread::sleep_for(1ms);
    // The flag is set just before the wait begins, so this pause gives the wait time to start.
    std::this_thread::sleep_for(50ms);
    wakeup.signal();
  });
  const auto start = Clock::now();
  runtime.block_on([&]() -> asio::awaitable<void> {
    waiting = true;
    co_await wakeup.wait_until(Clock::now() + 60s);
  }());
  signaller.join();
  EXPECT_LT(Clock::now() - start, 30s);
}

TEST(Wakeup, ASignalWhileNobodyWaitsEndsOnlyTheNextWait) {
  platform::Runtime runtime(2);
  platform::Wakeup wakeup(runtime.executor());
  wakeup.signal();
  wakeup.signal();  // kept once, not twice
  auto wait = [&](Clock::duration limit) {
    const auto start = Clock::now();
    runtime.block_on(wakeup.wait_until(Clock::now() + limit));
    return Clock::now() - start;
  };
  EXPECT_LT(wait(60s), 30s) << "the kept signal";
  EXPECT_GE(wait(200ms), 200ms) << "no second signal was kept";
}

}  // namespace
