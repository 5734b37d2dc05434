// Cuts captured audio into stamped 20 ms frames without ever blocking, and
// throws away everything captured under an older control word.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "call_privacy/control.hpp"
#include "platform/result.hpp"

namespace capture_reader {

// 960 signed 16-bit samples.
inline constexpr std::size_t frame_bytes = 1920;
// A drain attempt reads at most this many chunks of this size.
inline constexpr std::size_t drain_chunk_bytes = 4096;
inline constexpr int drain_chunks_per_attempt = 16;

struct RawFrame {
  std::array<std::uint8_t, frame_bytes> bytes;
  call_privacy::Word stamp;  // the word under which all of its bytes were read
};

// Where captured bytes (S16 LE) come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Never waits: the bytes read into `out` (0 when none are waiting), or why
  // capture has ended.
  virtual platform::Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
  // Waits until `wanted` bytes may be readable, capture may have ended, or
  // `limit` has passed, whichever comes first.
  virtual void wait(std::size_t wanted, std::chrono::milliseconds limit) = 0;
};

class CaptureReader {
 public:
  // `word`: the control word read when the engine started.
  CaptureReader(std::unique_ptr<ByteSource> source, call_privacy::Word word);

  // A complete frame; nothing yet (none); or the failure of the source (its
  // end, or a read error). Never waits.
  platform::Result<std::optional<RawFrame>> next_frame(const call_privacy::Control& control);

  // Bytes the frame being assembled still lacks; 0 while older audio is being
  // drained, which goes on at the next attempt without waiting.
  std::size_t missing_bytes() const { return draining_ ? 0 : frame_bytes - filled_; }

  // Waits until the source may have what the frame lacks (anything, while
  // draining), has ended, or `limit` has passed, whichever comes first.
  void wait_for_input(std::chrono::milliseconds limit) const;

 private:
  std::unique_ptr<ByteSource> source_;
  std::array<std::uint8_t, frame_bytes> frame_{};
  std::size_t filled_ = 0;
  call_privacy::Word word_;
  bool draining_ = false;
};

}  // namespace capture_reader
