// The playback thread: feeds received audio, with the sidetone mixed in, to
// the playback tool, and writes silence whenever nothing arrives in 20 ms and
// the tool has less than a block left, so that the device never runs dry.
#pragma once

#include <chrono>
#include <memory>

#include "call_privacy/control.hpp"
#include "platform/unique_fd.hpp"
#include "sidetone/monitor.hpp"
#include "voice_audio/engine/error_slot.hpp"
#include "voice_audio/engine/playback_queue.hpp"

namespace voice_audio {

inline constexpr const char* playback_stopped_text =
    "Headphone playback stopped. Check Ubuntu sound settings and headset connection.";

// The longest wait for received audio before a block of silence is written.
inline constexpr std::chrono::milliseconds playback_wait{20};

// Runs until the stopped bit is set, every playback sender is gone, or a
// write fails (then, unless stopped, `playback_stopped_text` goes to
// `errors`). `sink` is the playback tool's input, written with blocking
// writes; a pipe is shrunk to one page, so that little audio waits in it. It
// is closed on return.
void run_playback(platform::UniqueFd sink, std::shared_ptr<const call_privacy::Control> control,
                  PlaybackReceiver queue, std::shared_ptr<sidetone::Monitor> monitor,
                  std::shared_ptr<ErrorSlot> errors);

}  // namespace voice_audio
