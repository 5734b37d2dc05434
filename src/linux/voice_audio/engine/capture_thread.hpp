// The capture thread: reads stamped frames, silences what the control word no
// longer allows, feeds the sidetone and hands frames to the send task.
#pragma once

#include <chrono>
#include <memory>

#include "call_privacy/control.hpp"
#include "capture_reader/capture_reader.hpp"
#include "sidetone/monitor.hpp"
#include "voice_audio/engine/capture_queue.hpp"
#include "voice_audio/engine/error_slot.hpp"

namespace voice_audio {

inline constexpr const char* capture_stopped_text =
    "Microphone capture stopped. Check Ubuntu sound settings and headset connection.";

// The longest the thread waits for input before it looks at the control word
// again, so that a stop or a mute change is noticed within one frame time even
// when the tool writes nothing.
inline constexpr std::chrono::milliseconds capture_wait_limit{20};

// A capture tool that has delivered no frame for this long has stopped too:
// when the PipeWire server goes away, arecord's PipeWire device blocks for
// good instead of failing, and the call would carry silence forever. The tool
// delivers a frame every 20 ms, so this is far beyond any scheduling delay.
inline constexpr std::chrono::seconds capture_stall_limit{5};

// Runs until the stopped bit is set or the capture output fails or stalls
// (then, unless stopped, `capture_stopped_text` goes to `errors`). `start_word` is the word
// the reader was created with. The pipe and the queue end are closed on return.
void run_capture(capture_reader::CaptureReader reader, call_privacy::Word start_word,
                 std::shared_ptr<const call_privacy::Control> control,
                 std::shared_ptr<sidetone::Monitor> monitor, CaptureSender queue,
                 std::shared_ptr<ErrorSlot> errors);

}  // namespace voice_audio
