// One PipeWire connection with the call's audio streams: a thread loop of its
// own, the daemon of the desktop session, and streams on the default source
// and sink (S16 LE, mono, 48 kHz) whose process callbacks run on PipeWire's
// real-time data thread. PipeWire's headers stay inside stream.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace voice_audio::pipewire {

// Why a connection fails when there is no server to reach. The library says
// only "Host is down" (or "Connection refused" for a socket left behind by a
// server that died), which tells the user nothing.
inline constexpr const char* no_server_text = "no PipeWire sound server is running";

enum class Direction { capture, playback };

// Where a stream stands, as its owner sees it.
enum class StreamPhase {
  connecting,  // not linked to a device yet
  linked,      // the graph runs it
  unlinked,    // it was linked and is not now (its device went, or is moving)
  failed,      // the stream or the whole connection is gone for good
};
const char* to_string(StreamPhase phase);

// Called on the data thread once per graph cycle, never concurrently with the
// other stream's handler of the same connection (both run on that one
// thread). Capture: `samples` is what was recorded. Playback: fill all of it.
// Must not lock, allocate, log or wait.
class StreamHandler {
 public:
  virtual void process(std::span<std::int16_t> samples) noexcept = 0;
  // Just before process, when the stream reports it: how long the device
  // takes, in samples (capture: since the first sample was recorded;
  // playback: until the first sample is heard).
  virtual void device_delay(std::uint32_t samples) noexcept { (void)samples; }

 protected:
  ~StreamHandler() = default;
};

// What a stream's cycles showed, for benchmarks.
struct StreamFigures {
  std::uint32_t cycle_samples = 0;  // samples in the last cycle: the graph's quantum
  bool real_time = false;           // the data thread ran with a real-time policy
};

class Connection;

class Stream {
 public:
  ~Stream();  // disconnects; the handler is not called any more once it returns
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  StreamPhase phase() const;
  // How long it has been in its phase.
  std::chrono::steady_clock::duration in_phase_for() const;
  StreamFigures figures() const;

  struct Impl;

 private:
  friend class Connection;
  explicit Stream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Connection {
 public:
  // Connects to the session's daemon. Fails with no_server_text when no
  // daemon listens, else with the system's text for what went wrong.
  // `on_change` runs on the connection's own thread whenever a stream's phase
  // changes or the daemon goes away.
  static platform::Result<std::shared_ptr<Connection>> open(std::function<void()> on_change);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A stream on the default device of that direction, asking the graph for
  // `quantum_samples` per cycle. `handler` must outlive the stream.
  platform::Result<std::unique_ptr<Stream>> connect(Direction direction, StreamHandler& handler,
                                                    std::uint32_t quantum_samples);

  struct Impl;

 private:
  explicit Connection(std::shared_ptr<Impl> impl);
  // Shared with the streams: the loop stops once the last of them is gone.
  std::shared_ptr<Impl> impl_;
};

}  // namespace voice_audio::pipewire
