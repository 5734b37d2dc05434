/*
 * Runs run_playback on a thread of its own between a queue that the test feeds and a pipe that the
 * test reads, and checks the bytes that come out. Silent blocks of 1920 bytes fill the gaps,
 * received lists pass through at their own length, and sidetone from the shared monitor is added
 * to whichever is written next. The thread ends when the control is stopped, the pipe breaks or
 * the last sender goes; only a broken pipe in a live call leaves an error. Tests that run several
 * rounds therefore stop, close and join before they start again.
 */
#include "voice_audio/engine/playback_thread.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "engine_test_support.hpp"
#include "voice_audio/engine/samples.hpp"

namespace voice_audio {
namespace {

using namespace testing;
using call_privacy::Control;
using clock = std::chrono::steady_clock;

// A playback thread writing into a pipe that the test reads, as the playback
// tool would.
class PlaybackThreadTest : public ::testing::Test {
 protected:
  void start() {
    // Left at the default size, so the 4096 bytes that a later test finds are set by the playback
    // thread itself.
    Pipe pipe;
    played_ = std::move(pipe.read_end);
    auto [sender, receiver] = make_playback_queue();
    sender_.emplace(std::move(sender));
    thread_ = TestThread([sink = std::move(pipe.write_end), control = control_,
                          receiver = std::move(receiver), monitor = monitor_,
                          errors = errors_]() mutable {
      run_playback(std::move(sink), control, std::move(receiver), monitor, errors);
    });
  }

  void TearDown() override {
    control_->stop();
    // Closing the read end releases a thread blocked in a write to a full pipe; without it join()
    // could wait for good.
    played_.reset();
    sender_.reset();
    thread_.join();
  }

  // Whatever one read returns within 10 s (empty at the end of the stream).
  std::vector<std::uint8_t> read_once() {
    pollfd p{played_.get(), POLLIN, 0};
    // The descriptor blocks, so poll() supplies the time limit. A timeout gives the same empty
    // result as the end of the stream.
    if (::poll(&p, 1, 10000) != 1) return {};
    std::vector<std::uint8_t> bytes(1 << 16);
    const ssize_t n = ::read(played_.get(), bytes.data(), bytes.size());
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
  }

  // Reads and appends to `stream` until `done(stream)` or the stream ends.
  bool read_until(std::vector<std::uint8_t>& stream,
                  const std::function<bool(const std::vector<std::uint8_t>&)>& done) {
    // The condition is checked before the first read and sees the whole stream so far, not just
    // the newest bytes. One read may bring more than was asked for.
    while (!done(stream)) {
      auto more = read_once();
      if (more.empty()) return false;
      stream.insert(stream.end(), more.begin(), more.end());
    }
    return true;
  }

  std::shared_ptr<Control> control_ = Control::create();
  std::shared_ptr<sidetone::Monitor> monitor_ = std::make_shared<sidetone::Monitor>();
  std::shared_ptr<ErrorSlot> errors_ = std::make_shared<ErrorSlot>();
  platform::UniqueFd played_;
  std::optional<PlaybackSender> sender_;
  TestThread thread_;
};

bool contains(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& part,
              std::size_t from = 0) {
  return std::search(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end(), part.begin(),
                     part.end()) != stream.end();
}

TEST_F(PlaybackThreadTest, WritesSilentBlocksWhenNothingArrives) {
  // Taken before start(), so the time measured is never shorter than the thread's own running
  // time.
  const auto started = clock::now();
  start();
  std::size_t total = 0;
  while (total < 10 * 1920) {
    auto bytes = read_once();
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.size() % 1920, 0u) << "whole blocks of 960 samples";
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; }));
    total += bytes.size();
  }
  // One block per 20 ms wait, never faster.
  const auto waits = (clock::now() - started) / playback_wait;
  // If 205 ms have passed, the division gives 10 waits and up to 11 blocks are accepted; the extra
  // one allows for the rounding down.
  EXPECT_LE(total / 1920, static_cast<std::size_t>(waits) + 1);
}

// A tool that falls behind (or audio that comes late) must not leave silence
// queued ahead of what arrives next: that delay would stay for the whole call.
TEST_F(PlaybackThreadTest, SilenceNeverPilesUpInThePipe) {
  start();
  ASSERT_TRUE(wait_until([&] { return waiting(played_.get()) >= 1920; })) << "a first block";
  std::this_thread::sleep_for(10 * playback_wait);  // the tool reads nothing
  EXPECT_EQ(waiting(played_.get()), 1920) << "one block, not one per wait";
  EXPECT_EQ(::fcntl(played_.get(), F_GETPIPE_SZ), 4096) << "at most a page waits in the pipe";
  // What arrives then is played right after that block.
  const std::vector<float> voice(960, 0.5f);
  ASSERT_TRUE(sender_->try_send(voice));
  std::vector<std::uint8_t> stream;
  ASSERT_TRUE(read_until(stream, [](const auto& s) { return s.size() >= 2 * 1920; }));
  const auto voice_bytes = floats_to_bytes(voice);
  // The waiting silent block takes bytes 0 to 1919, so the voice must begin at 1920. A second
  // silent block would push it to 3840.
  EXPECT_TRUE(std::equal(voice_bytes.begin(), voice_bytes.end(), stream.begin() + 1920));
}

TEST_F(PlaybackThreadTest, ReceivedListsArePlayedUnchangedWhateverTheirLength) {
  start();
  // Neither length is a multiple of 960, so padding or cutting to whole blocks would show. The
  // samples rise in one list and fall in the other, which exposes lost, repeated or swapped parts.
  std::vector<float> short_list(100), long_list(2000);
  for (std::size_t i = 0; i < short_list.size(); ++i) short_list[i] = 0.01f * float(i) - 0.5f;
  for (std::size_t i = 0; i < long_list.size(); ++i) long_list[i] = 0.9f - 0.0009f * float(i);
  ASSERT_TRUE(sender_->try_send(short_list));
  ASSERT_TRUE(sender_->try_send(long_list));
  const auto short_bytes = floats_to_bytes(short_list), long_bytes = floats_to_bytes(long_list);
  std::vector<std::uint8_t> stream;
  // Searched for rather than expected at a fixed place, since silent blocks may come first.
  ASSERT_TRUE(read_until(stream, [&](const auto& s) { return contains(s, long_bytes); }));
  std::vector<std::uint8_t> both = short_bytes;
  both.insert(both.end(), long_bytes.begin(), long_bytes.end());
  EXPECT_TRUE(contains(stream, both)) << "in order, nothing added or lost";
}

// 20 ms of full-scale voice sit in the sidetone buffer when a received list
// arrives. At level 30 each buffered sample is mixed in exactly once, into
// whatever is played next; muted, or after a mute change, none is.
TEST_F(PlaybackThreadTest, SidetoneIsMixedOnceAndOnlyUnderTheSameLiveWord) {
  enum class Setup { live, muted, word_changed };
  struct Case {
    const char* name;
    Setup setup;
    std::size_t mixed;
  };
  const Case cases[] = {
      {"live call", Setup::live, 960},
      {"muted call", Setup::muted, 0},
      {"muted and unmuted since the thread last looked", Setup::word_changed, 0},
  };
  ScopedSidetone sidetone(30);
  // Buffered samples are 1.0 and list samples 0.5, so level 30 gives 0.3 over silence and 0.5 +
  // 0.3 = 0.8 over the list. Fractions are cut off: 26213.6 becomes 26213.
  constexpr std::int16_t mixed_silence = 9830;  // 0.3 * 32767
  constexpr std::int16_t mixed_list = 26213;    // 0.8 * 32767
  constexpr std::int16_t plain_list = 16383;    // 0.5 * 32767
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_ = Control::create();
    monitor_ = std::make_shared<sidetone::Monitor>();
    if (c.setup == Setup::muted) control_->set_muted(true);
    start();
    std::vector<std::uint8_t> stream;
    // The first block proves that the thread has begun with its starting word, so the mute changes
    // below happen behind its back.
    ASSERT_TRUE(read_until(stream, [](const auto& s) { return s.size() >= 1920; }));
    {
      // Holding the lock keeps the thread out of the buffer until the mute change, the samples and
      // the list are all in place. A silent block already under way may still collect the samples,
      // which is why mixed_silence is counted too.
      auto buffer = monitor_->lock();
      if (c.setup == Setup::word_changed) {
        control_->set_muted(true);
        control_->set_muted(false);
      }
      buffer->append(std::vector<float>(960, 1.0f));
      ASSERT_TRUE(sender_->try_send(std::vector<float>(960, 0.5f)));
    }
    auto count = [](const std::vector<std::uint8_t>& s, std::int16_t v) {
      auto samples = pcm_samples(s);
      return static_cast<std::size_t>(std::count(samples.begin(), samples.end(), v));
    };
    // The list, then two more blocks.
    std::size_t list_end = 0;
    ASSERT_TRUE(read_until(stream, [&](const auto& s) {
      // Marks where the list has fully arrived, with or without sidetone. The 3840 bytes read
      // after that would reveal samples mixed in a second time.
      if (list_end == 0 && count(s, mixed_list) + count(s, plain_list) >= 960) list_end = s.size();
      return list_end != 0 && s.size() >= list_end + 2 * 1920;
    }));
    // Samples may be mixed into silence or into the list, so only the sum is fixed: 960 means
    // once, 1920 would mean twice.
    EXPECT_EQ(count(stream, mixed_silence) + count(stream, mixed_list), c.mixed);
    // The buffer ends up empty in the muted cases as well: samples that may not be played are
    // discarded, not kept for later.
    EXPECT_EQ(monitor_->lock()->size(), 0u);
    control_->stop();
    played_.reset();
    thread_.join();
  }
}

TEST_F(PlaybackThreadTest, AFailedWriteIsReportedOnlyWhileTheCallLives) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped while blocked on a full pipe" : "during the call");
    control_ = Control::create();
    errors_ = std::make_shared<ErrorSlot>();
    start();
    if (stopped) {
      // Received audio is always written, so it can fill the pipe.
      ASSERT_TRUE(wait_until([&] {
        (void)sender_->try_send(std::vector<float>(960, 0.25f));
        // A 4096-byte pipe holds two blocks, 3840 bytes, and the 256 left over can't take a third,
        // so the thread's next write blocks. try_send may fail by then because the queue has
        // filled up behind it.
        return pipe_full_for_blocks(played_.get());
      })) << "the next block no longer fits";
      // Must come before the pipe is closed: the failed write then finds the call already over and
      // isn't reported.
      control_->stop();
    } else {
      // Shows that the thread is up and writing before its reader disappears.
      ASSERT_FALSE(read_once().empty());
    }
    played_.reset();  // the playback tool is gone
    ASSERT_TRUE(thread_.ended_within());
    thread_.join();
    if (stopped) {
      EXPECT_EQ(errors_->read(), std::nullopt);
    } else {
      EXPECT_EQ(errors_->read(), std::optional<std::string>(playback_stopped_text));
    }
  }
}

TEST_F(PlaybackThreadTest, EndsWhenEverySenderIsGone) {
  start();
  PlaybackSender copy = *sender_;
  sender_.reset();
  ASSERT_TRUE(copy.try_send(std::vector<float>(10, 0.25f)));
  EXPECT_FALSE(thread_.ended_within(100ms)) << "a copy still holds the queue open";
  { PlaybackSender gone = std::move(copy); }
  // The inner scope destroyed the last sender. The control was never stopped, so the closed queue
  // alone ends the thread, and it counts as a normal end.
  EXPECT_TRUE(thread_.ended_within());
  EXPECT_EQ(errors_->read(), std::nullopt);
}

TEST_F(PlaybackThreadTest, StoppedBeforeItStartsItWritesNothing) {
  // Stopped ahead of start(), so the thread must check the control before it writes its first
  // block.
  control_->stop();
  start();
  ASSERT_TRUE(thread_.ended_within());
  EXPECT_TRUE(read_once().empty()) << "end of stream, no bytes";
}

TEST(PlaybackQueue, BoundedNonBlockingHandOver) {
  auto [sender, receiver] = make_playback_queue();
  // Each list carries its own index, so the loop that drains the queue also checks the order.
  for (std::size_t i = 0; i < playback_queue_capacity; ++i)
    EXPECT_TRUE(sender.try_send(std::vector<float>(1, float(i))));
  EXPECT_FALSE(sender.try_send({9.0f})) << "a full queue drops the list";
  for (std::size_t i = 0; i < playback_queue_capacity; ++i) {
    auto got = receiver.receive_for(0ms);
    ASSERT_TRUE(std::holds_alternative<std::vector<float>>(got));
    EXPECT_EQ(std::get<std::vector<float>>(got), std::vector<float>{float(i)});
  }
  const auto before = clock::now();
  // With the accepted lists taken out nothing is left, so the refused 9.0 was never queued, and an
  // empty queue waits the full 20 ms.
  EXPECT_TRUE(std::holds_alternative<TimedOut>(receiver.receive_for(20ms)));
  EXPECT_GE(clock::now() - before, 20ms);
  { auto gone = std::move(receiver); }
  // The queue has room again here, so false now means that the receiver is gone; try_send gives
  // the same answer for both cases.
  EXPECT_FALSE(sender.try_send({1.0f})) << "the playback thread is gone";
}

}  // namespace
}  // namespace voice_audio
