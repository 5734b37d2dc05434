#include "voice_call/media/ice/net_loop.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>

#include "support/own_threads.hpp"

namespace voice_call::ice {
namespace {

using namespace std::chrono_literals;

std::string this_thread_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST(NetLoop, RunsWhatIsHandedToItInOrderOnItsOwnNamedThread) {
  NetLoop loop;
  std::promise<std::vector<std::string>> seen;
  auto names = std::make_shared<std::vector<std::string>>();
  for (int i = 0; i < 3; ++i)
    loop.invoke([names, i, &loop] {
      names->push_back(this_thread_name() + "/" + std::to_string(i) +
                       (loop.on_loop_thread() ? "" : "/elsewhere"));
    });
  loop.invoke([names, &seen] { seen.set_value(*names); });
  auto future = seen.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), (std::vector<std::string>{"call-net/0", "call-net/1", "call-net/2"}));
  EXPECT_FALSE(loop.on_loop_thread());
}

TEST(NetLoop, StoppingRunsTheLastStepAfterEarlierWorkAndNeverTimersStillDue) {
  std::vector<std::string> steps;
  std::atomic<bool> fired{false};
  {
    NetLoop loop;
    // A timer due long after the stop: released with the loop, never run.
    SourceHandle timer;
    loop.invoke([&] {
      timer = start_timer(
          loop.context(), 60000,
          [](gpointer flag) -> gboolean {
            static_cast<std::atomic<bool>*>(flag)->store(true);
            return G_SOURCE_REMOVE;
          },
          &fired);
      steps.push_back("work");
    });
    loop.stop([&] {
      timer.reset();
      steps.push_back("last");
    });
    loop.join();
    // Joined: what the loop did is visible here without a lock.
    EXPECT_EQ(steps, (std::vector<std::string>{"work", "last"}));
  }
  EXPECT_FALSE(fired.load());
}

TEST(NetLoop, ALoopNobodyStoppedEndsItsThreadWhenReleased) {
  // A first loop, made and released: a sanitizer starts a thread of its own
  // with the process's second thread, and keeps it.
  { NetLoop first; }
  const int before = test_support::thread_count();
  {
    NetLoop loop;
    std::promise<void> ran;
    loop.invoke([&] { ran.set_value(); });
    ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(test_support::thread_count(), before + 1);
  }
  EXPECT_EQ(test_support::thread_count(), before);
}

}  // namespace
}  // namespace voice_call::ice
