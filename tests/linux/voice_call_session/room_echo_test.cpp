// A call to a laptop in a room: Bob's speaker reaches his microphone through
// a room's response (20 ms of system delay, -6 dB, a 0.35 s tail), played
// by a real PipeWire filter, while Ann and Bob speak (espeak-ng). Bob's
// canceller must keep Ann from hearing herself once it has heard her for a
// few seconds, and keep Bob's voice when both talk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "call_checks.hpp"
#include "support/room_path.hpp"
#include "support/speech_like.hpp"
#include "support/spoken.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_feeder.hpp"
#include "support/wav_file.hpp"

namespace call_test {
namespace {

// Ann talks from 0.3 s to 13 s; Bob says one line over her at 10 s and the
// same line alone at 15 s. Her echo is judged 3-8 s in, before Bob talks.
constexpr double ann_until_s = 13, bob_over_s = 10, bob_alone_s = 15, bob_line_s = 3, script_s = 19;
constexpr double echo_from_s = 3, echo_to_s = 8;
// Where her echo may lie beyond her voice at Bob's speaker: the room, Bob's
// capture and the way back, with room for a loaded machine.
constexpr double way_back_s = 0.5;

std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * second); }

class RoomEcho : public TwoDevices {
 protected:
  // Both microphones carry nothing until the test plays the voices.
  test_support::DeviceAudio ann_audio() const override { return {}; }
  test_support::DeviceAudio bob_audio() const override { return {}; }
};

std::vector<float> played(const std::vector<float>& v, const std::filesystem::path& path) {
  std::vector<std::int16_t> pcm(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) pcm[i] = static_cast<std::int16_t>(std::lround(v[i] * 32767));
  EXPECT_TRUE(test_support::write_wav(path, pcm));
  std::vector<float> back(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) back[i] = pcm[i] / 32768.0f;
  return back;
}

double band_db(std::span<const float> s) { return test_support::band_level_db(s, 300, 3400); }

TEST_F(RoomEcho, AnnDoesNotHearHerselfAndBobsVoiceStays) {
  test_support::RoomPath room(bob_->runtime_dir(), {.coupling_db = -6, .rt60_s = 0.35, .delay_s = 0.02, .seed = 2},
                              CallDevice::speaker_sink, CallDevice::microphone_feed);
  ASSERT_EQ(room.failure(), "");
  std::vector<std::vector<float>> lines;
  for (const char* text : {"The quick brown fox jumps over the lazy dog.",
                           "We will meet again at the station at seven tonight.",
                           "Please read the numbers back to me slowly.",
                           "The weather turned cold before the end of the week.",
                           "She left the keys on the table by the door."})
    lines.push_back(test_support::spoken(text, "en-us", -24));
  const auto bob_line =
      test_support::spoken("I think we should leave a little earlier than that, don't you?", "en-gb+f3", -24);
  ASSERT_FALSE(lines[0].empty() || bob_line.empty()) << "espeak-ng and sox are needed";
  auto ann_script = test_support::with_pauses(lines, 0.3, at(ann_until_s));
  ann_script.resize(at(script_s), 0.0f);
  const auto bob_script = test_support::said_at(bob_line, {bob_over_s, bob_alone_s}, bob_line_s, at(script_s));
  test_support::TempDir dir;
  const auto ann_voice = played(ann_script, dir.path() / "ann.wav");
  const auto bob_voice = played(bob_script, dir.path() / "bob.wav");

  ASSERT_NO_FATAL_FAILURE(connect());
  const std::size_t ann_from = ann_->speaker().size(), bob_from = bob_->speaker().size();
  test_support::ToneFeeder ann_talks(ann_->runtime_dir(), CallDevice::microphone_feed, dir.path() / "ann.wav");
  test_support::ToneFeeder bob_talks(bob_->runtime_dir(), CallDevice::microphone_feed, dir.path() / "bob.wav");
  ASSERT_EQ(ann_talks.failure(), "");
  ASSERT_EQ(bob_talks.failure(), "");
  const std::size_t length = at(script_s + 3);
  ASSERT_TRUE(ann_->speaker().wait_for_samples(ann_from + length, 60s));
  ASSERT_TRUE(bob_->speaker().wait_for_samples(bob_from + length, 60s));
  const auto ann_heard = ann_->speaker().samples(ann_from, length);
  const auto bob_heard = bob_->speaker().samples(bob_from, length);

  const std::size_t to_bob = test_support::loudness_lag(std::span(ann_voice).first(at(echo_to_s)),
                                                        std::span(bob_heard).first(at(echo_to_s + 2)), 2);
  const std::size_t bob_to_ann =
      test_support::loudness_lag(std::span(bob_voice).subspan(at(bob_alone_s - 0.5), at(bob_line_s + 0.5)),
                                 std::span(ann_heard).subspan(at(bob_alone_s - 0.5), at(bob_line_s + 2.5)), 2);
  auto part = [](const std::vector<float>& s, std::size_t lag, double from_s, double to_s) {
    return std::span(s).subspan(lag + at(from_s), at(to_s) - at(from_s));
  };
  const double as_played = band_db(part(ann_voice, 0, echo_from_s, echo_to_s));
  const double at_bob = band_db(part(bob_heard, to_bob, echo_from_s, echo_to_s));
  // The whole stretch where her echo can be, so that no lag has to be right.
  const double back_at_ann = band_db(part(ann_heard, to_bob, echo_from_s, echo_to_s + way_back_s));
  const double bob_over = band_db(part(ann_heard, bob_to_ann, bob_over_s, bob_over_s + bob_line_s));
  const double bob_alone = band_db(part(ann_heard, bob_to_ann, bob_alone_s, bob_alone_s + bob_line_s));
  std::printf("Ann's voice played %.1f dB, at Bob's speaker %.1f dB (%.0f ms later), coming back to Ann %.1f dB: "
              "%.1f dB down; Bob's voice at Ann's while both talk %+.1f dB against alone\n",
              as_played, at_bob, 1000.0 * static_cast<double>(to_bob) / second, back_at_ann, at_bob - back_at_ann,
              bob_over - bob_alone);
  EXPECT_NEAR(at_bob, as_played, 3) << "Ann's voice did not reach Bob as she spoke";
  EXPECT_GE(at_bob - back_at_ann, 15) << "Ann hears herself";
  EXPECT_NEAR(bob_over, bob_alone, 3) << "double talk changed Bob's voice";
}

}  // namespace
}  // namespace call_test
