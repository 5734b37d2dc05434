/*
 * Both constructors end in play(), which spawns pw-play with audio priority in the session's
 * environment and keeps the child in player_. The tone constructor first waits for sox to finish
 * writing into dir_, so pw-play opens a complete file. Neither throws when sox or pw-play fails:
 * the reason goes to failure_ and player_ stays empty.
 */
#include "support/tone_feeder.hpp"

#include <cmath>
#include <numbers>

#include "support/pipewire_session.hpp"

namespace test_support {

ToneFeeder::ToneFeeder(const std::filesystem::path& runtime_dir, const std::string& feed_sink,
                       double hz, int seconds)
    : hz_(hz) {
  const auto wav = dir_ / "tone.wav";
  auto made = platform::run_captured({"/usr/bin/sox", "-n", "-r", "48000", "-c", "1", "-b", "16",
                                      wav.string(), "synth", std::to_string(seconds), "sine",
                                      std::to_string(hz), "vol", "0.5"});
  if (!made || !made->status.success()) {
    failure_ = "sox could not make the tone: " +
               (made ? std::string(made->err.view()) : made.message());
    return;
  }
  play(runtime_dir, feed_sink, wav);
}

ToneFeeder::ToneFeeder(const std::filesystem::path& runtime_dir, const std::string& feed_sink,
                       const std::filesystem::path& signal) {
  play(runtime_dir, feed_sink, signal);
}

void ToneFeeder::play(const std::filesystem::path& runtime_dir, const std::string& feed_sink,
                      const std::filesystem::path& wav) {
  auto child = platform::Child::spawn(
      with_audio_priority({"/usr/bin/pw-play", "--target", feed_sink, wav.string()}),
      platform::Stream::null, platform::Stream::null, platform::Stream::inherit,
      environment_for_session(runtime_dir));
  if (!child) {
    failure_ = "cannot start pw-play: " + child.message();
    return;
  }
  player_.emplace(std::move(*child));
}

// False as soon as pw-play has exited, so a signal played to its end reads the same as one that
// never started; failure() tells them apart.
bool ToneFeeder::playing() { return player_ && !player_->try_wait(); }

}  // namespace test_support
