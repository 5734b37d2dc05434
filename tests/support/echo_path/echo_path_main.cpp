// A test microphone with a laptop's echo path: a virtual source whose signal
// is a tone (the device user's own voice) plus what the speaker sink played
// DELAY_MS earlier at GAIN. One PipeWire client: its capture stream on the
// speaker's monitor and its playback stream (the source) run on the data
// thread of its one context in the same graph, and each places its samples
// by the graph's clock, so the delay never moves, whichever of the two runs
// first in a cycle and whether or not one misses a cycle. Prints "ready NODE_ID" once the source
// exists; runs until killed.
//
//   quorbit-echo-path SPEAKER_SINK SOURCE_NAME TONE_HZ DELAY_MS GAIN
#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t rate_hz = 48000;

struct Echo {
  pw_thread_loop* loop = nullptr;
  // One context for both streams: its single data thread runs both process
  // callbacks (a stream made with pw_stream_new_simple brings a context, and
  // a data thread, of its own).
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* monitor = nullptr;
  pw_stream* source = nullptr;
  spa_hook monitor_listener{}, source_listener{};
  // Touched on the data thread only: the speaker's samples by their place on
  // the graph's clock (modulo the line's size), and the clock position up to
  // which the line holds them.
  std::vector<float> delay_line;
  std::uint64_t heard_until = 0;
  // The graph driver's position, as each stream was given it.
  spa_io_position* monitor_position = nullptr;
  spa_io_position* source_position = nullptr;
  std::size_t delay = 0;
  double tone_hz = 0, phase = 0;
  float gain = 0;
};

// Where the graph's driver stands in this cycle, in samples: the same for
// every node it drives.
std::uint64_t clock_position(const spa_io_position* position) {
  if (position == nullptr || position->clock.rate.denom == 0) return 0;
  return position->clock.position * rate_hz * position->clock.rate.num / position->clock.rate.denom;
}

void on_monitor_io(void* data, std::uint32_t id, void* area, std::uint32_t) {
  if (id == SPA_IO_Position) static_cast<Echo*>(data)->monitor_position = static_cast<spa_io_position*>(area);
}
void on_source_io(void* data, std::uint32_t id, void* area, std::uint32_t) {
  if (id == SPA_IO_Position) static_cast<Echo*>(data)->source_position = static_cast<spa_io_position*>(area);
}

void on_monitor(void* data) {
  auto* e = static_cast<Echo*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(e->monitor);
  if (b == nullptr) return;
  spa_data& d = b->buffer->datas[0];
  if (d.data != nullptr) {
    const auto* in = reinterpret_cast<const float*>(static_cast<std::uint8_t*>(d.data) + d.chunk->offset);
    const std::size_t n = d.chunk->size / sizeof(float);
    const std::uint64_t at = clock_position(e->monitor_position);
    const std::size_t size = e->delay_line.size();
    // A new driver starts its clock anew.
    if (at + size < e->heard_until) e->heard_until = at;
    // Cycles the monitor missed: the speaker's samples there are unknown,
    // silence is the least wrong echo.
    for (std::uint64_t p = std::max(e->heard_until, at > size ? at - size : 0); p < at; ++p) e->delay_line[p % size] = 0.0f;
    for (std::size_t i = 0; i < n; ++i) e->delay_line[(at + i) % size] = in[i];
    e->heard_until = std::max(e->heard_until, at + n);
  }
  pw_stream_queue_buffer(e->monitor, b);
}

void on_source(void* data) {
  auto* e = static_cast<Echo*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(e->source);
  if (b == nullptr) return;
  spa_data& d = b->buffer->datas[0];
  if (d.data != nullptr) {
    auto* out = static_cast<float*>(d.data);
    std::size_t n = d.maxsize / sizeof(float);
    if (b->requested != 0) n = std::min<std::size_t>(n, b->requested);
    const std::uint64_t at = clock_position(e->source_position);
    const std::size_t size = e->delay_line.size();
    const double step = 2 * std::numbers::pi * e->tone_hz / rate_hz;
    for (std::size_t i = 0; i < n; ++i) {
      // The speaker's sample `delay` before this one, if it was heard and is
      // still in the line.
      const std::uint64_t p = at + i;
      float echo = 0.0f;
      if (p >= e->delay && p - e->delay < e->heard_until && e->heard_until - (p - e->delay) <= size)
        echo = e->delay_line[(p - e->delay) % size];
      out[i] = static_cast<float>(0.5 * std::sin(e->phase)) + e->gain * echo;
      e->phase = std::fmod(e->phase + step, 2 * std::numbers::pi);
    }
    d.chunk->offset = 0;
    d.chunk->stride = sizeof(float);
    d.chunk->size = static_cast<std::uint32_t>(n * sizeof(float));
  }
  pw_stream_queue_buffer(e->source, b);
}

const spa_pod* mono_float(spa_pod_builder* builder) {
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = rate_hz;
  info.channels = 1;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  return spa_format_audio_raw_build(builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: quorbit-echo-path SPEAKER_SINK SOURCE_NAME TONE_HZ DELAY_MS GAIN\n");
    return 2;
  }
  pw_init(&argc, &argv);
  Echo e;
  e.tone_hz = std::atof(argv[3]);
  e.delay = static_cast<std::size_t>(std::atof(argv[4]) * rate_hz / 1000);
  e.gain = static_cast<float>(std::atof(argv[5]));
  e.delay_line.assign(e.delay + rate_hz, 0.0f);

  e.loop = pw_thread_loop_new("echo-path", nullptr);
  static const pw_stream_events monitor_events = {
      .version = PW_VERSION_STREAM_EVENTS, .io_changed = on_monitor_io, .process = on_monitor};
  static const pw_stream_events source_events = {
      .version = PW_VERSION_STREAM_EVENTS, .io_changed = on_source_io, .process = on_source};
  pw_thread_loop_lock(e.loop);
  e.context = pw_context_new(pw_thread_loop_get_loop(e.loop), nullptr, 0);
  e.core = e.context != nullptr ? pw_context_connect(e.context, nullptr, 0) : nullptr;
  if (e.core == nullptr) {
    std::fprintf(stderr, "quorbit-echo-path: cannot connect to PipeWire\n");
    return 1;
  }
  e.monitor = pw_stream_new(
      e.core, "echo path: speaker",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                        PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_TARGET_OBJECT, argv[1],
                        PW_KEY_NODE_PASSIVE, "true", PW_KEY_NODE_NAME, "quorbit-echo-path-monitor", nullptr));
  e.source = pw_stream_new(
      e.core, "echo path: microphone",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, argv[2],
                        PW_KEY_NODE_DESCRIPTION, "Test microphone with an echo path", nullptr));
  pw_stream_add_listener(e.monitor, &e.monitor_listener, &monitor_events, &e);
  pw_stream_add_listener(e.source, &e.source_listener, &source_events, &e);
  std::uint8_t space[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(space, sizeof space);
  const spa_pod* monitor_params[1] = {mono_float(&builder)};
  const spa_pod* source_params[1] = {mono_float(&builder)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(e.monitor, PW_DIRECTION_INPUT, PW_ID_ANY, flags, monitor_params, 1) < 0 ||
      pw_stream_connect(e.source, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, source_params, 1) < 0) {
    std::fprintf(stderr, "quorbit-echo-path: cannot connect the streams\n");
    return 1;
  }
  pw_thread_loop_unlock(e.loop);
  pw_thread_loop_start(e.loop);
  for (int i = 0; i < 200; ++i) {
    pw_thread_loop_lock(e.loop);
    const std::uint32_t id = pw_stream_get_node_id(e.source);
    pw_thread_loop_unlock(e.loop);
    if (id != SPA_ID_INVALID) {
      std::printf("ready %u\n", id);
      std::fflush(stdout);
      break;
    }
    struct timespec t{0, 50'000'000};
    nanosleep(&t, nullptr);
  }
  for (;;) pause();
}
