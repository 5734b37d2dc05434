// A call whose one side runs the full local path: a private PipeWire session
// (a loopback microphone carrying a 440 Hz tone, a speaker whose output is
// recorded), the audio engine on it, the media tasks and the peer connection. The other
// side feeds the tasks directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "linux/voice_call_media/media_fixtures.hpp"
#include "linux/voice_call_media/peer_harness.hpp"
#include "support/continuity.hpp"
#include "support/pipewire_session.hpp"
#include "support/sink_recorder.hpp"
#include "support/stun_server.hpp"
#include "support/tone_feeder.hpp"
#include "voice_audio/engine/audio.hpp"
#include "voice_call/media/receive_task.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;
using media_test::eventually;

constexpr const char* speaker = "quorbit-test-speaker";
constexpr const char* microphone_feed = "quorbit-test-mic";
constexpr std::size_t second = test_support::SinkRecorder::rate;

// A far side on a jittery path: packets of a 1000 Hz tone, sent every 20 ms,
// each arriving 0-60 ms late (so they overtake each other); the stream ends
// a second after the last.
class JitteredTrack final : public RemoteTrack {
 public:
  explicit JitteredTrack(std::size_t packets) {
    auto payloads = media_test::opus_tone_packets(1000, packets);
    std::mt19937 random(11);
    std::uniform_int_distribution<int> late(0, 60);
    const auto start = std::chrono::steady_clock::now() + 100ms;
    for (std::size_t i = 0; i < packets; ++i)
      due_.push_back({start + std::chrono::milliseconds(20 * i + late(random)),
                      media_test::rtp(static_cast<std::uint16_t>(i), payloads[i])});
    std::stable_sort(due_.begin(), due_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  asio::awaitable<TrackEvent> next_event() override {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    if (next_ == due_.size()) {
      timer.expires_at(due_.back().first + 1s);
      co_await timer.async_wait(asio::use_awaitable);
      co_return TrackEnded{};
    }
    timer.expires_at(due_[next_].first);
    co_await timer.async_wait(asio::use_awaitable);
    co_return due_[next_++].second;
  }

 private:
  std::vector<std::pair<std::chrono::steady_clock::time_point, RtpPacket>> due_;
  std::size_t next_ = 0;
};

class EngineCallTest : public ::testing::Test {
 protected:
  // The session first: it sets XDG_RUNTIME_DIR, before any thread starts.
  test_support::PipeWireSession session_{
      {.sinks = {{speaker, "Test Speaker"}}, .microphone_feed = microphone_feed}};
  // Declared before config_, which is built from its host and port.
  test_support::StunServer stun_;
  platform::Runtime runtime_{2};
  PeerConfiguration config_ = make_configuration(stun_.host(), stun_.port());
};

TEST_F(EngineCallTest, CarriesAudioFromTheMicrophoneToTheOtherSideAndBackToTheSpeaker) {
  ASSERT_EQ(session_.failure(), "");
  test_support::ToneFeeder tone(session_.runtime_dir(), microphone_feed, 440);
  ASSERT_EQ(tone.failure(), "");
  test_support::SinkRecorder speaker_heard(speaker, session_.runtime_dir());
  ASSERT_EQ(speaker_heard.failure(), "");
  media_test::TestPeer engine_peer(runtime_, config_), task_peer(runtime_, config_);
  auto negotiated = runtime_.block_on(media_test::negotiate(engine_peer, task_peer));
  ASSERT_TRUE(negotiated) << negotiated.message();
  ASSERT_TRUE(eventually([&] {
    return engine_peer.handler.state() == PeerState::Connected &&
           task_peer.handler.state() == PeerState::Connected;
  }));

  auto control = call_privacy::Control::create();
  auto counts = std::make_shared<CountsCell>();
  auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
  std::optional<voice_audio::Audio> audio;
  {
    auto started = voice_audio::Audio::start_controlled(control, runtime_.executor());
    ASSERT_TRUE(started) << started.message();
    audio.emplace(std::move(started.value()));
  }
  auto capture = std::make_shared<voice_audio::CaptureReceiver>(std::move(*audio->take_capture()));
  auto playback = std::make_shared<voice_audio::PlaybackSender>(audio->playback());
  auto sending = asio::co_spawn(
      runtime_.executor(),
      run_send_task({engine_peer.track, counts, errors_tx, control,
                     [capture] { return capture->receive(); }}),
      asio::use_future);

  media_test::MediaSide far(runtime_, task_peer, 1000);
  far.listen();
  auto track = runtime_.block_on(engine_peer.handler.wait_track(30s));
  ASSERT_NE(track, nullptr);
  auto receiving = asio::co_spawn(
      runtime_.executor(),
      run_receive_task({[playback](std::vector<float> s) { return playback->try_send(std::move(s)); },
                        errors_tx, counts, track,
                        [playback](voice_audio::Concealer c) { playback->set_concealer(std::move(c)); }}),
      asio::use_future);

  ASSERT_TRUE(eventually([&] { return far.counts().received >= 100 && counts->snapshot().received >= 100; }));
  {
    SCOPED_TRACE("the far side hears the microphone");
    auto heard = far.heard(24000);
    ASSERT_GE(heard.size(), 48000u);
    heard.resize(48000);
    EXPECT_NEAR(media_test::dominant_frequency(heard), 440, test_support::heard_tone_tolerance_hz);
    EXPECT_GT(far.counts().nonzero_samples, far.counts().decoded_samples / 2);
  }
  {
    SCOPED_TRACE("the speaker plays the far side");
    const std::size_t from = speaker_heard.size();
    ASSERT_TRUE(speaker_heard.wait_for_samples(from + second, 30s)) << "the speaker stopped recording";
    auto played = speaker_heard.samples(from, second);
    EXPECT_NEAR(media_test::dominant_frequency(played), 1000, test_support::heard_tone_tolerance_hz);
    EXPECT_GT(media_test::magnitude_at(played, 1000), 0.1);
  }

  control->set_muted(true);
  const auto sent_at_mute = counts->snapshot().sent;
  const auto at_mute = far.counts().received;
  ASSERT_TRUE(eventually([&] { return far.counts().received >= at_mute + 15; }));
  const std::size_t heard_before = far.heard_size();
  ASSERT_TRUE(eventually([&] { return far.counts().received >= at_mute + 65; }));
  {
    SCOPED_TRACE("muted: the far side receives silence, the engine side keeps sending");
    auto silence = far.heard(heard_before);
    // The received count runs a frame or two ahead of what the sink has kept.
    ASSERT_GE(silence.size(), 45u * 960);
    float loudest = 0;
    for (float x : silence) loudest = std::max(loudest, std::fabs(x));
    EXPECT_LE(loudest, 1.0f / 32768 + 1e-7f);
    EXPECT_GT(counts->snapshot().sent, sent_at_mute + 50);
  }

  EXPECT_EQ(audio->error(), std::nullopt) << "a device stream stopped during the call";
  control->stop();
  audio.reset();
  runtime_.block_on(engine_peer.connection->close());
  ASSERT_EQ(sending.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(media_test::drain(errors_rx),
            std::vector<std::string>{"Speaker receive failed: Remote audio ended"});
  EXPECT_TRUE(far.errors().empty());
}

// Reordered and jittered packets reach the speaker as one tone: played in
// sequence order from the jitter buffer, the device taking its turns.
TEST_F(EngineCallTest, JitteredReorderedPacketsAreHeardInOrderAndWhole) {
  ASSERT_EQ(session_.failure(), "");
  test_support::SinkRecorder speaker_heard(speaker, session_.runtime_dir());
  ASSERT_EQ(speaker_heard.failure(), "");
  ASSERT_TRUE(speaker_heard.wait_for_samples(4800, 10s)) << "the recorder is linked";
  auto control = call_privacy::Control::create();
  std::optional<voice_audio::Audio> audio;
  {
    auto started = voice_audio::Audio::start_controlled(control, runtime_.executor());
    ASSERT_TRUE(started) << started.message();
    audio.emplace(std::move(started.value()));
  }
  auto playback = std::make_shared<voice_audio::PlaybackSender>(audio->playback());
  auto counts = std::make_shared<CountsCell>();
  auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
  constexpr std::size_t packets = 300;  // six seconds
  auto receiving = asio::co_spawn(
      runtime_.executor(),
      run_receive_task({[](std::vector<float>) { return false; }, errors_tx, counts,
                        std::make_shared<JitteredTrack>(packets),
                        [playback](voice_audio::Concealer c) { playback->set_concealer(std::move(c)); }}),
      asio::use_future);
  const std::size_t from = speaker_heard.size();
  ASSERT_TRUE(eventually([&] {
    const auto c = counts->snapshot();
    return c.received + c.concealed >= packets - 1;
  }, 30s)) << "the packets were not played";
  const auto c = counts->snapshot();
  // Until the buffer has measured the jitter, a few come too late; arrival
  // order alone (a packet after a later one dropped) would lose one in ten.
  EXPECT_GE(c.received, packets - 15) << "reordering loses nothing, bar the first moments";
  EXPECT_LE(c.duplicates_or_late, 15u);
  EXPECT_EQ(c.duplicates_or_late, c.concealed) << "each late packet's turn was concealed, nothing else";

  // Four seconds from a second after the tone began.
  const auto raw = speaker_heard.raw_samples(from, speaker_heard.size() - from);
  const auto first_loud = std::find_if(raw.begin(), raw.end(), [](std::int16_t v) {
    return std::abs(int(v)) >= test_support::SinkRecorder::loud_level;
  });
  ASSERT_NE(first_loud, raw.end()) << "the tone was never heard";
  const auto heard = speaker_heard.samples(from + std::size_t(first_loud - raw.begin()) + second, 4 * second);
  ASSERT_EQ(heard.size(), 4 * second);
  EXPECT_NEAR(media_test::dominant_frequency(heard), 1000, test_support::heard_tone_tolerance_hz);
  if (test_support::continuity_is_judged) {
    // A loaded machine's stalls click now and then, a lost or misordered
    // frame every 20 ms would click 200 times.
    const auto continuity = test_support::measure_continuity(heard, 1000);
    EXPECT_GT(continuity.tone_seconds, 3.5);
    EXPECT_LE(continuity.events(), 3u);
  }
  EXPECT_EQ(audio->error(), std::nullopt);
  ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(media_test::drain(errors_rx),
            std::vector<std::string>{"Speaker receive failed: Remote audio ended"});
  control->stop();
  audio.reset();
}

}  // namespace
}  // namespace voice_call
