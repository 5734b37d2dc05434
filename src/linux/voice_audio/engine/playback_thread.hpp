// The playback thread: moves received audio into the playback ring. A call
// sets a frame source (its jitter buffer, which holds the call's one playout
// delay): a turn of it is taken each time the device is about to run short.
// Lists sent instead play behind the playout cushion (silence when they come
// late, a dropped near-silent block when too much waits).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "call_privacy/control.hpp"
#include "voice_audio/engine/device_sides.hpp"
#include "voice_audio/engine/error_slot.hpp"
#include "voice_audio/engine/playback_queue.hpp"

namespace voice_audio {

inline constexpr const char* playback_stopped_text =
    "Headphone playback stopped. Check Ubuntu sound settings and headset connection.";

// Runs until the stopped bit is set, every playback sender is gone, or the
// stream has gone (`stream_gone`, see stream_health.hpp) (then, unless stopped, `playback_stopped_text` goes to
// `errors`).
void run_playback(std::shared_ptr<PlaybackSide> side, std::function<bool()> stream_gone,
                  std::shared_ptr<const call_privacy::Control> control, PlaybackReceiver queue,
                  std::shared_ptr<ErrorSlot> errors);

}  // namespace voice_audio
