/*
 * Each test shows a prompt, suspends while audio is recorded or played, then replaces the prompt
 * with its outcome. Failures become status text here and are not passed on to the caller.
 */
#include "microphone_test/microphone_test.hpp"

#include "microphone_test/measure.hpp"
#include "platform/runtime.hpp"
#include "voice_audio/ring_output.hpp"

namespace microphone_test {

namespace {

constexpr const char* microphone_failed = "Microphone test failed: ";

}  // namespace

std::string microphone_status(const platform::Result<Levels>& measured) {
  if (!measured) return microphone_failed + measured.message();
  // The count must match exactly: 239999 samples fail, and so does a longer capture that measure()
  // let through.
  if (measured->samples != expected_samples) {
    return std::string(microphone_failed) + "Incomplete microphone capture: " +
           std::to_string(measured->samples) + " of " + std::to_string(expected_samples) +
           " samples. Check the headset connection.";
  }
  // Can still fail with the right count: 480001 bytes make 240000 samples and one byte left over.
  auto report = measured->report();
  if (!report) return microphone_failed + report.message();
  return *report;
}

asio::awaitable<void> test_microphone(voice_call::View& view) {
  voice_call::show(view,
                   "Microphone test: speak for five seconds. Audio is measured in memory; not "
                   "saved or sent.",
                   true, false, "");
  auto measured = co_await run();
  voice_call::show(view, microphone_status(measured));
}

asio::awaitable<void> test_speaker(voice_call::View& view) {
  voice_call::show(view, "Playback test: listen for the tone on your selected headset.", true,
                   false, "");
  // Declared outside the block because the text must outlive the ring, which is destroyed at the
  // block's end.
  std::optional<std::string> failure;
  {
    // No device is chosen: the player gets an empty target, which plays on
    // the desktop's default output.
    auto ring = voice_audio::RingOutput::start(voice_audio::Endpoint{});
    co_await platform::sleep_for(speaker_test_length);
    // Asked once, after the full three seconds, so a failure during playback is included, and an
    // early one is shown only then.
    failure = ring.error();
  }  // stops the tone
  voice_call::show(view, failure ? "Playback test failed: " + *failure
                                 : "Playback test ended. Confirm you heard the tone through the "
                                   "selected headset.");
}

}  // namespace microphone_test
