#include "voice_call/worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/flags.hpp"

namespace {

namespace vc = voice_call;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for identity, signaling and audio; records what the worker asked.
struct FakeServices : vc::WorkerServices {
  std::optional<std::string> identity_error;
  std::vector<std::string> calls;  // what was asked, in order
  std::vector<Clock::time_point> polls;
  // Atomic because the timing tests read it while the worker runs. The two vectors above are
  // plain, so a test may read them only once the worker has ended.
  std::atomic<int> poll_count{0};
  // What call() tells the worker to do next; tests set it to next_pass or stop to steer the loop.
  vc::After call_after = vc::After::poll_step;

  platform::Status prepare_identity() override {
    calls.push_back("prepare");
    if (identity_error) return platform::error(*identity_error);
    return {};
  }
  asio::awaitable<void> poll(vc::View&) override {
    polls.push_back(Clock::now());
    calls.push_back("poll");
    ++poll_count;
    co_return;
  }
  asio::awaitable<void> decline(vc::View&) override {
    calls.push_back("decline");
    co_return;
  }
  asio::awaitable<void> test_microphone(vc::View&) override {
    calls.push_back("test_mic");
    co_await platform::sleep_for(100ms);
    co_return;
  }
  asio::awaitable<void> test_speaker(vc::View&) override {
    calls.push_back("test_speaker");
    co_return;
  }
  asio::awaitable<vc::After> call(vc::View& view, const vc::Call& c) override {
    calls.push_back("call " + c.peer);
    vc::show(view, "call " + c.peer);
    co_return call_after;
  }
  asio::awaitable<vc::After> answer(vc::View&, const vc::Answer&) override {
    calls.push_back("answer");
    co_return vc::After::poll_step;
  }
  asio::awaitable<void> stop() override {
    calls.push_back("stop");
    co_return;
  }
};

// Resets QUITTING on both sides, since a flag left set would stop the worker of the next test
// early.
struct WorkerTest : ::testing::Test {
  WorkerTest() { platform::QUITTING = false; }
  ~WorkerTest() override { platform::QUITTING = false; }

  // Queues `commands` (plus `close` to close the channel), runs the worker to its end.
  platform::Status run(std::vector<vc::Command> commands, bool close = true) {
    auto [tx, rx] = platform::make_channel<vc::Command>();
    for (auto& c : commands) EXPECT_TRUE(tx.send(c).ok());
    // Commands sent before the close are still delivered. With the channel left open the worker
    // must end by itself, or block_on below never returns.
    if (close) tx.close();
    platform::Runtime runtime(2);
    return runtime.block_on(vc::worker(rx, view, services));
  }

  vc::View view;
  FakeServices services;
};

TEST_F(WorkerTest, StartsReadyAndPollsOnTheFirstTick) {
  auto result = run({vc::Quit{}});
  ASSERT_TRUE(result.ok());
  auto f = view.snapshot();
  EXPECT_TRUE(f.ready);
  EXPECT_FALSE(f.busy);
  EXPECT_EQ(f.status, "Ready");
  // Quit was queued before the first tick: it stops before any poll.
  EXPECT_EQ(services.calls, (std::vector<std::string>{"prepare", "stop"}));
}

TEST_F(WorkerTest, AnIdentityFailureEndsTheWorkerWithIt) {
  services.identity_error = "Device identity mismatch; restore original state";
  auto result = run({});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "Device identity mismatch; restore original state");
  EXPECT_FALSE(view.snapshot().ready);
}

TEST_F(WorkerTest, LocalCommandsAndTheirOrder) {
  // Mute waits behind the test; hangup and a second mute change nothing else.
  auto result = run({vc::TestMic{}, vc::Mute{true}, vc::Hangup{}, vc::Decline{}, vc::Mute{false},
                     vc::Mute{true}, vc::Answer{}});
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(view.snapshot().muted);
  std::vector<std::string> asked;
  for (auto& c : services.calls) if (c != "poll") asked.push_back(c);
  EXPECT_EQ(asked, (std::vector<std::string>{"prepare", "test_mic", "decline", "answer", "stop"}));
  // The first tick takes one command, then polls at once.
  EXPECT_EQ(services.calls[2], "poll");
  EXPECT_EQ(view.snapshot().status, "Ready") << "mute, hangup and a bare decline leave the status";
}

TEST_F(WorkerTest, PollsAboutEvery640MsWhileIdle) {
  auto [tx, rx] = platform::make_channel<vc::Command>();
  platform::Runtime runtime(2);
  // The future lets this thread go on while the worker runs; get() later waits for its end, after
  // which the recorded polls can be read.
  auto done = asio::co_spawn(runtime.executor(), vc::worker(rx, view, services), asio::use_future);
  const auto start = Clock::now();
  while (Clock::now() - start < 2s && services.poll_count < 4) std::this_thread::sleep_for(5ms);
  (void)tx.send(vc::Quit{});
  ASSERT_TRUE(done.get().ok());
  // At a 640 ms pace polls fall at 0, 640, 1280 and 1920 ms, so four just fit into the 2 s limit;
  // three are enough on a slow machine. The 600 ms bound below leaves 40 ms for jitter.
  ASSERT_GE(services.polls.size(), 3u);
  for (std::size_t i = 1; i < services.polls.size(); ++i) {
    auto gap = services.polls[i] - services.polls[i - 1];
    EXPECT_GT(gap, 600ms) << "poll " << i;
  }
}

TEST_F(WorkerTest, AnIdleWorkerTakesACommandBeforeItsNextPoll) {
  auto [tx, rx] = platform::make_channel<vc::Command>();
  platform::Runtime runtime(2);
  auto done = asio::co_spawn(runtime.executor(), vc::worker(rx, view, services), asio::use_future);
  // Just after a poll, the next one is 600 ms away.
  while (services.poll_count < 2) std::this_thread::sleep_for(1ms);
  const int polls_when_sent = services.poll_count;
  (void)tx.send(vc::Mute{true});
  while (!view.snapshot().muted) std::this_thread::sleep_for(1ms);
  // Read as soon as the mute shows. An equal count means the command was handled between two
  // polls, not after the next one.
  const int polls_when_seen = services.poll_count;
  (void)tx.send(vc::Quit{});
  ASSERT_TRUE(done.get().ok());
  EXPECT_EQ(polls_when_seen, polls_when_sent) << "the worker slept until its next poll";
}

// A front end that writes many commands at once: each is taken as soon as the
// one before it is done, not one per poll interval.
TEST_F(WorkerTest, ABurstOfIdleMutesDoesNotHoldUpTheCallBehindIt) {
  auto [tx, rx] = platform::make_channel<vc::Command>();
  platform::Runtime runtime(2);
  auto done = asio::co_spawn(runtime.executor(), vc::worker(rx, view, services), asio::use_future);
  // Idle and waiting for its next poll.
  while (services.poll_count < 1) std::this_thread::sleep_for(1ms);
  const int polls_when_sent = services.poll_count;
  constexpr int toggles = 41;
  for (int i = 0; i < toggles; ++i) (void)tx.send(vc::Mute{i % 2 == 0});
  (void)tx.send(vc::Call{"install-x"});
  const auto sent = Clock::now();
  while (view.snapshot().status != "call install-x" && Clock::now() - sent < 60s)
    std::this_thread::sleep_for(1ms);
  const int polls_before_call = services.poll_count - polls_when_sent;
  const auto f = view.snapshot();
  (void)tx.send(vc::Quit{});
  ASSERT_TRUE(done.get().ok());
  ASSERT_EQ(f.status, "call install-x") << "the call was never taken";
  // One poll may fall due meanwhile on a slow machine; a poll interval per
  // mute would make it dozens.
  EXPECT_LE(polls_before_call, 2);
  EXPECT_TRUE(f.muted) << "the last of the toggles mutes";
}

TEST_F(WorkerTest, NextPassHandlesQueuedCommandsWithoutPolling) {
  services.call_after = vc::After::next_pass;
  auto result = run({vc::Call{"install-x"}, vc::Call{"install-y"}, vc::Quit{}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"prepare", "call install-x", "call install-y", "stop"}));
}

TEST_F(WorkerTest, ASessionThatSawQuitStopsTheWorker) {
  services.call_after = vc::After::stop;
  // The channel stays open and holds no Quit, so only the stop returned by the call can end this
  // run.
  auto result = run({vc::Call{"install-x"}, vc::Mute{true}}, /*close=*/false);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(view.snapshot().muted) << "nothing after the call was handled";
}

TEST_F(WorkerTest, StopsOnAClosedChannelOrQuitting) {
  ASSERT_TRUE(run({}).ok());  // closed channel: returns instead of waiting forever
  platform::set_quitting();
  ASSERT_TRUE(run({vc::Mute{true}}, /*close=*/false).ok());
  EXPECT_FALSE(view.snapshot().muted) << "QUITTING is seen before the command";
  // Either way whatever waited for a command (a ringing call) goes.
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "stop"), 2);
}

}  // namespace
