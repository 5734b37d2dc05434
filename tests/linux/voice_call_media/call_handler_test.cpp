/*
 * Checks the handler that takes connection events from other threads and hands them to coroutines
 * on the runtime. State is simply kept, while the gathering signal and the remote track each wait
 * in a place for one until a waiter takes them. Closing ends the waits and makes the handler
 * refuse later tracks. The tests call the event methods directly and run the waits with block_on
 * or co_spawn.
 */
#include "voice_call/media/call_handler.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "media_fixtures.hpp"
#include "platform/runtime.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;

class CallHandlerTest : public ::testing::Test {
 protected:
  // Declared before the handler, which is built from its executor, and therefore destroyed after
  // it.
  platform::Runtime runtime_{2};
  CallHandler handler_{runtime_.executor()};
};

// A track without scripted steps: these tests care only about which pointer comes back and when it
// is released.
std::shared_ptr<RemoteTrack> idle_track() {
  return std::make_shared<media_test::ScriptedTrack>(std::vector<media_test::ScriptedTrack::Step>{},
                                                     true);
}

TEST_F(CallHandlerTest, KeepsTheLastReportedStateAndNamesIt) {
  EXPECT_EQ(handler_.state(), PeerState::New);
  const struct {
    PeerState state;
    const char* name;
  } cases[] = {
      {PeerState::Unspecified, "Unspecified"}, {PeerState::New, "New"},
      {PeerState::Connecting, "Connecting"},   {PeerState::Connected, "Connected"},
      {PeerState::Disconnected, "Disconnected"}, {PeerState::Failed, "Failed"},
      {PeerState::Closed, "Closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler_.on_connection_state(c.state);
    EXPECT_EQ(handler_.state(), c.state);
    EXPECT_EQ(state_name(c.state), c.name);
  }
}

// The call body sleeps until the handler tells it something changed.
TEST_F(CallHandlerTest, TellsItsWatcherOfEveryStateChangeAndTheTrack) {
  auto changed = std::make_shared<platform::Wakeup>(runtime_.executor());
  CallHandler handler(runtime_.executor(), changed);
  const std::function<void()> events[] = {
      [&] { handler.on_connection_state(PeerState::Connecting); },
      [&] { handler.on_connection_state(PeerState::Connected); },
      [&] { handler.on_track(idle_track()); },
  };
  for (const auto& event : events) {
    std::thread stack_thread(event);
    const auto start = std::chrono::steady_clock::now();
    // The event may fire before this wait begins, so the wakeup must be remembered. If it is lost,
    // the wait ends at 60 s and the 30 s check fails instead of the test hanging.
    runtime_.block_on(changed->wait_until(start + 60s));
    stack_thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "not told";
  }
  EXPECT_EQ(handler.state(), PeerState::Connected);
}

TEST_F(CallHandlerTest, HoldsOneGatheringSignalAndDropsTheRest) {
  handler_.on_gathering_complete();
  handler_.on_gathering_complete();
  EXPECT_EQ(runtime_.block_on(handler_.wait_gathering(10s)), GatheringOutcome::complete);
  // Two signals came in but only one was held, so nothing is left and this wait runs out.
  EXPECT_EQ(runtime_.block_on(handler_.wait_gathering(50ms)), GatheringOutcome::timed_out);
}

TEST_F(CallHandlerTest, ASignalFromAForeignThreadResumesTheWaiterOnTheRuntime) {
  std::thread::id foreign_id;
  std::thread foreign([&] {
    foreign_id = std::this_thread::get_id();
    handler_.on_gathering_complete();
  });
  // The closure is a temporary that lives until block_on returns, so the coroutine can use its
  // captures throughout.
  auto [outcome, resumed_on] =
      runtime_.block_on([&]() -> asio::awaitable<std::pair<GatheringOutcome, std::thread::id>> {
        auto outcome = co_await handler_.wait_gathering(10s);
        co_return std::pair{outcome, std::this_thread::get_id()};
      }());
  foreign.join();
  EXPECT_EQ(outcome, GatheringOutcome::complete);
  EXPECT_NE(resumed_on, foreign_id);
}

TEST_F(CallHandlerTest, ClosingStopsAGatheringWait) {
  auto waiting = asio::co_spawn(runtime_.executor(), handler_.wait_gathering(30s), asio::use_future);
  handler_.close();
  // Shorter than the 30 s of the wait itself, so only the close can make the future ready in time.
  // The result is the same if the close comes before the wait starts.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), GatheringOutcome::stopped);
  EXPECT_EQ(runtime_.block_on(handler_.wait_gathering(10s)), GatheringOutcome::stopped);
}

TEST_F(CallHandlerTest, QueuesTheFirstTrackAndReleasesTheOthers) {
  auto first = idle_track();
  auto second = idle_track();
  std::weak_ptr<RemoteTrack> second_watch = second;
  handler_.on_track(first);
  // Moved, so the handler gets the only strong reference; the weak pointer expires only if the
  // handler lets go.
  handler_.on_track(std::move(second));
  EXPECT_TRUE(second_watch.expired());

  EXPECT_EQ(runtime_.block_on(handler_.wait_track(10s)), first);
  EXPECT_EQ(runtime_.block_on(handler_.wait_track(10ms)), nullptr);

  handler_.close();
  auto late = idle_track();
  std::weak_ptr<RemoteTrack> late_watch = late;
  handler_.on_track(std::move(late));
  EXPECT_TRUE(late_watch.expired());
  // Null here means closed, while above it meant timed out: the result alone does not tell them
  // apart.
  EXPECT_EQ(runtime_.block_on(handler_.wait_track(10s)), nullptr);
}

TEST_F(CallHandlerTest, ATrackThatArrivesAfterShortWaitsTimedOutIsStillTaken) {
  // The call body looks for the track for 1 ms on every pass until it comes.
  for (int pass = 0; pass < 3; ++pass)
    EXPECT_EQ(runtime_.block_on(handler_.wait_track(1ms)), nullptr);
  auto track = idle_track();
  // The waits that timed out must leave no stale waiter behind that would swallow this track.
  handler_.on_track(track);
  EXPECT_EQ(runtime_.block_on(handler_.wait_track(1ms)), track);
}

}  // namespace
}  // namespace voice_call
