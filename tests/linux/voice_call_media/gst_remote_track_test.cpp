#include "voice_call/media/gst_remote_track.hpp"

#include <gtest/gtest.h>

#include <future>

#include "media_fixtures.hpp"
#include "platform/runtime.hpp"
#include "voice_call/media/receive_task.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;

// The track as a connection makes it, fed by hand: only the end of its feed
// ends it; a cancelled wait unwinds the waiter.
TEST(GstRemoteTrack, EndsWhenItsFeedClosesAndThrowsWhenItsWaitIsCancelled) {
  platform::Runtime runtime(2);
  auto feed = std::make_shared<GstRemoteTrack::Feed>(runtime.executor(), 8);
  GstRemoteTrack track(feed);

  // The signal is not thread-safe: the wait and the cancel share a strand.
  auto strand = asio::make_strand(runtime.executor());
  asio::cancellation_signal cancel;
  auto waiting = asio::co_spawn(strand, track.next_event(),
                                asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(waiting.get(), asio::system_error);

  feed->close();
  auto ended = asio::co_spawn(runtime.executor(), track.next_event(), asio::use_future);
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(std::holds_alternative<TrackEnded>(ended.get()));
}

// A connection whose other side went quiet ends the receive task with the
// silence text alone: the wait the silence cut short is not reported as the
// track's end.
TEST(GstRemoteTrack, SilenceOnARealTrackIsReportedAsSilence) {
  platform::Runtime runtime(2);
  auto feed = std::make_shared<GstRemoteTrack::Feed>(runtime.executor(), 8);
  auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
  runtime.block_on(run_receive_task(ReceiveTask{.playback = [](std::vector<float>) { return true; },
                                                .errors = std::move(errors_tx),
                                                .counts = std::make_shared<CountsCell>(),
                                                .track = std::make_shared<GstRemoteTrack>(feed),
                                                .silence_limit = 200ms}));
  EXPECT_EQ(media_test::drain(errors_rx),
            std::vector<std::string>{
                "Speaker receive failed: No remote audio received for eight seconds"});
}

}  // namespace
}  // namespace voice_call
