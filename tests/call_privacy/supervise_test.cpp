#include "call_privacy/supervise.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/runtime.hpp"

namespace call_privacy {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

enum class Command { hangup, quit };

// Stands for everything a call body owns (engine, tasks, requests): the test
// keeps a weak reference to see when the body's state is released.
struct Owned {};

// Lets a test see from outside whether and how often a body was started, and wait until it has
// been.
struct Probe {
  std::atomic<int> entries{0};
  std::promise<void> entered;
};

// A body that runs for `total` in 1 ms steps (or forever), then returns `result`.
asio::awaitable<int> stepping_body(std::shared_ptr<Owned> owned, Probe& probe,
                                   clock::duration total, int result) {
  // A promise can be fulfilled once only. The comparison with 1 lets a wrongly restarted body show
  // up in the count instead of throwing here.
  if (++probe.entries == 1) probe.entered.set_value();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Adding the largest duration to the current time would overflow, so "forever" maps straight to
  // the largest time point. With a total of 0 the loop below is not entered and the body returns
  // without waiting on the timer.
  const auto end =
      total == clock::duration::max() ? clock::time_point::max() : clock::now() + total;
  while (clock::now() < end) {
    timer.expires_after(1ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  (void)owned;
  co_return result;
}

// A body that holds its thread for `busy` without ever suspending.
asio::awaitable<int> blocking_body(std::shared_ptr<Owned> owned, Probe& probe,
                                   std::chrono::milliseconds busy, int result) {
  ++probe.entries;
  // Sleeps the thread itself rather than awaiting a timer, so there is no suspension point at
  // which the body could be cancelled.
  std::this_thread::sleep_for(busy);
  (void)owned;
  co_return result;
}

// Decides `outcome` at the n-th call (never when n is 0), counting calls.
struct CountingCheck {
  // A pointer, so that the count stays readable in the test after the check has been handed to
  // supervise.
  std::atomic<int>* calls;
  int decide_at;
  Command outcome = Command::hangup;
  std::optional<Command> operator()() {
    const int n = ++*calls;
    if (decide_at != 0 && n >= decide_at) return outcome;
    return std::nullopt;
  }
};

constexpr auto forever = clock::duration::max();

// In the last case, checks 1 to 3 decide nothing and the fourth hangs up, so exactly 4 calls are
// expected with one start of the body. The 60 ms body spans about 12 slices of 5 ms. Its lower
// bound of 3 leaves room for a slow machine.
TEST(Supervise, ReturnsTheCheckOutcomeOrTheBodyResult) {
  struct Case {
    const char* name;
    int decide_at;
    clock::duration body_time;
    bool outcome_expected;  // else the body's result 42
    int min_calls, max_calls;
    int entries;
  };
  const Case cases[] = {
      {"an outcome of the first check wins before the body runs", 1, forever, true, 1, 1, 0},
      {"a body that finishes at once returns its result", 0, 0ms, false, 1, 1, 1},
      {"a body spanning many slices keeps running and returns its result", 0, 60ms, false, 3, 1000,
       1},
      {"commands are checked between slices of a running body", 4, forever, true, 4, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Runtime runtime(2);
    auto control = Control::create();
    auto owned = std::make_shared<Owned>();
    std::weak_ptr<Owned> watch = owned;
    Probe probe;
    std::atomic<int> calls{0};
    // The test moves its own reference into the body. If it kept a copy, the weak pointer could
    // not expire and the release check below would fail.
    auto result =
        runtime.block_on(supervise(control, stepping_body(std::move(owned), probe, c.body_time, 42),
                                   CountingCheck{&calls, c.decide_at}));
    if (c.outcome_expected) {
      ASSERT_EQ(result.index(), 0u);
      EXPECT_EQ(std::get<0>(result), Command::hangup);
    } else {
      ASSERT_EQ(result.index(), 1u);
      EXPECT_EQ(std::get<1>(result), 42);
    }
    EXPECT_GE(calls.load(), c.min_calls);
    EXPECT_LE(calls.load(), c.max_calls);
    EXPECT_EQ(probe.entries.load(), c.entries) << "the body is started once, never restarted";
    EXPECT_TRUE(is_stopped(control->read()));
    EXPECT_TRUE(watch.expired()) << "the body's state is released when supervise returns";
  }
}

// With a check that is told of its changes, the loop sleeps instead of
// slicing, yet acts on a signal at once and still returns the body's result.
TEST(Supervise, AToldCheckIsConsultedOnSignalsNotEverySlice) {
  {
    SCOPED_TRACE("nothing signalled: the body's result, after a few checks only");
    platform::Runtime runtime(2);
    auto control = Control::create();
    auto changed = std::make_shared<platform::Wakeup>(runtime.executor());
    Probe probe;
    std::atomic<int> calls{0};
    auto result = runtime.block_on(
        supervise(control, stepping_body(std::make_shared<Owned>(), probe, 300ms, 42),
                  CountingCheck{&calls, 0}, changed));
    ASSERT_EQ(result.index(), 1u);
    EXPECT_EQ(std::get<1>(result), 42);
    // Slices would have checked about 60 times; the unsignalled bound allows 3.
    EXPECT_LE(calls.load(), 3 + 2);
    EXPECT_TRUE(is_stopped(control->read()));
  }
  {
    SCOPED_TRACE("a signal from another thread: checked, decided, the body abandoned");
    platform::Runtime runtime(2);
    auto control = Control::create();
    auto changed = std::make_shared<platform::Wakeup>(runtime.executor());
    auto owned = std::make_shared<Owned>();
    std::weak_ptr<Owned> watch = owned;
    Probe probe;
    std::atomic<bool> hang_up{false};
    auto check = [&]() -> std::optional<Command> {
      if (hang_up) return Command::hangup;
      return std::nullopt;
    };
    // Waits for the body to start, so that the signal meets a running call. The flag is set before
    // the signal because the woken check reads it. The other way round, the check could see false
    // and go back to sleep.
    std::thread front_end([&] {
      probe.entered.get_future().wait();
      hang_up = true;
      changed->signal();
    });
    auto result = runtime.block_on(
        supervise(control, stepping_body(std::move(owned), probe, forever, 42), check, changed));
    // Joined before the assertions, since a failing ASSERT returns at once and destroying a
    // joinable thread ends the program.
    front_end.join();
    ASSERT_EQ(result.index(), 0u);
    EXPECT_EQ(std::get<0>(result), Command::hangup);
    EXPECT_TRUE(watch.expired()) << "the body's state is released when supervise returns";
    EXPECT_TRUE(is_stopped(control->read()));
  }
}

// The body finishes during a slice but only after the 5 ms timer has expired:
// the timer wins, so the check is consulted before the body's result is taken.
TEST(Supervise, TimerWinsATie) {
  struct Case {
    const char* name;
    int decide_at;
    bool outcome_expected;
  };
  const Case cases[] = {
      {"the second check decides: its outcome beats the finished body", 2, true},
      {"the second check decides nothing: the body's result follows", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Runtime runtime(2);
    auto control = Control::create();
    Probe probe;
    std::atomic<int> calls{0};
    // The first check decides nothing, then the body blocks for four slices, 20 ms, so both it and
    // the 5 ms timer are done when the loop looks again. The timer is taken first and causes check
    // 2, which either quits or lets the result 7 through. Hence two calls in both cases.
    auto result = runtime.block_on(
        supervise(control, blocking_body(std::make_shared<Owned>(), probe, 4 * supervise_slice, 7),
                  CountingCheck{&calls, c.decide_at, Command::quit}));
    EXPECT_EQ(calls.load(), 2);
    ASSERT_EQ(result.index(), c.outcome_expected ? 0u : 1u);
    if (c.outcome_expected)
      EXPECT_EQ(std::get<0>(result), Command::quit);
    else
      EXPECT_EQ(std::get<1>(result), 7);
    EXPECT_EQ(probe.entries.load(), 1);
    EXPECT_TRUE(is_stopped(control->read()));
  }
}

// Throws after 12 ms, which is past two slices, so the exception arrives while the supervising
// loop is under way.
asio::awaitable<int> throwing_body(std::shared_ptr<Owned> owned) {
  asio::steady_timer timer(co_await asio::this_coro::executor, 12ms);
  co_await timer.async_wait(asio::use_awaitable);
  (void)owned;
  throw std::runtime_error("body bug");
}

TEST(Supervise, ExceptionsPropagateAndStillStop) {
  {
    SCOPED_TRACE("the body throws");
    platform::Runtime runtime(2);
    auto control = Control::create();
    auto owned = std::make_shared<Owned>();
    std::weak_ptr<Owned> watch = owned;
    std::atomic<int> calls{0};
    EXPECT_THROW(runtime.block_on(
                     supervise(control, throwing_body(std::move(owned)), CountingCheck{&calls, 0})),
                 std::runtime_error);
    EXPECT_TRUE(is_stopped(control->read()));
    EXPECT_TRUE(watch.expired());
  }
  {
    SCOPED_TRACE("the check throws while the body runs");
    platform::Runtime runtime(2);
    auto control = Control::create();
    auto owned = std::make_shared<Owned>();
    std::weak_ptr<Owned> watch = owned;
    Probe probe;
    int calls = 0;
    auto check = [&calls]() -> std::optional<Command> {
      // The first call comes before the body starts and the second after one slice, so the third
      // throws while the body is running.
      if (++calls == 3) throw std::logic_error("check bug");
      return std::nullopt;
    };
    EXPECT_THROW(runtime.block_on(
                     supervise(control, stepping_body(std::move(owned), probe, forever, 0), check)),
                 std::logic_error);
    EXPECT_TRUE(is_stopped(control->read()));
    EXPECT_EQ(probe.entries.load(), 1);
    // The abandoned body unwinds on the runtime shortly after.
    const auto deadline = clock::now() + 10s;
    while (!watch.expired() && clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(watch.expired());
  }
}

TEST(Supervise, StopsWhenAbandoned) {
  {
    SCOPED_TRACE("the supervising coroutine is destroyed without ever running");
    auto control = Control::create();
    auto owned = std::make_shared<Owned>();
    std::weak_ptr<Owned> watch = owned;
    Probe probe;
    std::atomic<int> calls{0};
    {
      auto never_run = supervise(control, stepping_body(std::move(owned), probe, forever, 0),
                                 CountingCheck{&calls, 0});
      EXPECT_FALSE(is_stopped(control->read()));
    }
    EXPECT_TRUE(is_stopped(control->read()));
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(calls.load(), 0);
  }
  {
    SCOPED_TRACE("supervise is cancelled from outside");
    using namespace asio::experimental::awaitable_operators;
    // One thread: operator|| emits its cancellation on whichever thread ran
    // the branch that finished, unsynchronised with the strand supervise
    // runs on (ThreadSanitizer saw the two race on Asio's cancellation state).
    platform::Runtime runtime(1);
    auto control = Control::create();
    auto owned = std::make_shared<Owned>();
    std::weak_ptr<Owned> watch = owned;
    Probe probe;
    std::atomic<int> calls{0};
    auto raced =
        runtime.block_on(supervise(control, stepping_body(std::move(owned), probe, forever, 0),
                                   CountingCheck{&calls, 0}) ||
                         platform::sleep_for(30ms));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(raced)) << "the watchdog finished first";
    EXPECT_TRUE(is_stopped(control->read()));
    EXPECT_EQ(probe.entries.load(), 1);
    EXPECT_TRUE(watch.expired()) << "the cancelled supervise released the body before ending";
    EXPECT_GE(calls.load(), 2);
  }
  {
    SCOPED_TRACE("the runtime shuts down during the call");
    auto runtime = std::make_unique<platform::Runtime>(2);
    auto control = Control::create();
    auto owned = std::make_shared<Owned>();
    std::weak_ptr<Owned> watch = owned;
    Probe probe;
    auto entered = probe.entered.get_future();
    std::atomic<int> calls{0};
    asio::co_spawn(runtime->executor(),
                   supervise(control, stepping_body(std::move(owned), probe, forever, 0),
                             CountingCheck{&calls, 0}),
                   asio::detached);
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(is_stopped(control->read()));
    runtime.reset();
    EXPECT_TRUE(is_stopped(control->read()));
    EXPECT_TRUE(watch.expired());
  }
}

}  // namespace
}  // namespace call_privacy
