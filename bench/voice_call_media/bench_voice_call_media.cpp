// Runs a call between two peers in this process for a fixed time and prints
// what the media path costs (webrtcbin, the send and receive tasks, Opus:
// CPU time, peak RSS, wake-ups and threads, each thread's share) and how long
// a click takes from one side's capture queue to the other side's
// playback queue. The audio devices are left out: bench_call and
// bench_voice_audio_engine measure those.
//
//   tests/support/in-netns.sh bench_voice_call_media [seconds]      (default 20)
//
// It runs inside the private network namespace of in-netns.sh, like the
// WebRTC tests, so its packets never leave the sandbox.
//
// Each side runs the tasks on in-process audio: a paced source with a click
// every second and a sink that notes when a click arrives. The STUN server
// (coturn) is started here and stopped at the end.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "call_privacy/control.hpp"
#include "platform/runtime.hpp"
#include "support/stun_server.hpp"
#include "voice_call/media/call_plugins.hpp"
#include "voice_call/media/peer_connection.hpp"
#include "voice_call/media/receive_task.hpp"
#include "voice_call/media/send_task.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace voice_call;

constexpr int click_every_frames = 50;  // one click a second
constexpr float click_threshold = 0.2f;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Pairs each click with the first arrival after it; clicks are a second
// apart, so an arrival more than half a second later belongs to another.
std::vector<double> delays_ms(const std::vector<std::int64_t>& sent,
                              const std::vector<std::int64_t>& arrived) {
  std::vector<double> delays;
  for (auto s : sent) {
    auto it = std::lower_bound(arrived.begin(), arrived.end(), s);
    if (it != arrived.end() && *it - s < 500'000'000) delays.push_back((*it - s) / 1e6);
  }
  std::sort(delays.begin(), delays.end());
  return delays;
}

void print_delays(const char* path, const std::vector<double>& d, std::size_t clicks) {
  if (d.empty()) {
    std::printf("%-44s no click arrived (of %zu)\n", path, clicks);
    return;
  }
  std::printf("%-44s min %6.1f ms  median %6.1f ms  max %6.1f ms  (%zu of %zu clicks)\n", path,
              d.front(), d[d.size() / 2], d.back(), d.size(), clicks);
}

struct Peer {
  Peer(platform::Runtime& runtime, const PeerConfiguration& config) : handler(runtime.executor()) {
    auto created = PeerConnection::create(config, handler);
    if (!created) throw std::runtime_error(created.message());
    connection = std::move(created.value());
    if (auto added = connection->add_track(track); !added) throw std::runtime_error(added.message());
  }
  CallHandler handler;
  std::unique_ptr<PeerConnection> connection;
  std::shared_ptr<LocalTrack> track = LocalTrack::make();
  std::shared_ptr<call_privacy::Control> control = call_privacy::Control::create();
  std::shared_ptr<CountsCell> counts = std::make_shared<CountsCell>();
};

asio::awaitable<std::string> complete(Peer& peer, const SessionDescription& d, SessionDescription& out) {
  if (auto set = co_await peer.connection->set_local_description(d); !set) co_return set.message();
  if (co_await peer.handler.wait_gathering(15s) != GatheringOutcome::complete) co_return "gathering";
  auto full = peer.connection->local_description();
  if (!full) co_return "no local description";
  out = *full;
  co_return "";
}

asio::awaitable<std::string> negotiate(Peer& a, Peer& b) {
  SessionDescription offer, answer;
  auto created = co_await a.connection->create_offer();
  if (!created) co_return created.message();
  if (auto e = co_await complete(a, *created, offer); !e.empty()) co_return e;
  if (auto s = co_await b.connection->set_remote_description(offer); !s) co_return s.message();
  auto answered = co_await b.connection->create_answer();
  if (!answered) co_return answered.message();
  if (auto e = co_await complete(b, *answered, answer); !e.empty()) co_return e;
  if (auto s = co_await a.connection->set_remote_description(answer); !s) co_return s.message();
  co_return "";
}

// One side's audio: a paced source with a 5 ms 1 kHz burst once a second,
// and a sink noting when a burst arrives.
struct ClickAudio {
  std::mutex lock;
  std::vector<std::int64_t> sent, heard;

  FrameSource source(std::shared_ptr<call_privacy::Control> control) {
    return [this, control, start = Clock::now(), n = std::size_t{0}]() mutable
           -> asio::awaitable<std::optional<call_privacy::CapturedFrame>> {
      asio::steady_timer due(co_await asio::this_coro::executor, start + n * 20ms);
      co_await due.async_wait(asio::use_awaitable);
      std::vector<float> samples(960, 0.0f);
      if (n % click_every_frames == 25) {
        for (int i = 0; i < 240; ++i)
          samples[i] = 0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
        std::lock_guard guard(lock);
        sent.push_back(now_ns());
      }
      ++n;
      co_return call_privacy::CapturedFrame{std::move(samples), control->read()};
    };
  }

  SampleSink sink() {
    return [this, last = std::int64_t{0}](std::vector<float> samples) mutable {
      const auto now = now_ns();
      float loudest = 0;
      for (float x : samples) loudest = std::max(loudest, std::fabs(x));
      if (loudest > click_threshold && now - last > 500'000'000) {
        std::lock_guard guard(lock);
        heard.push_back(now);
        last = now;
      }
      return true;
    };
  }
};

// Each thread's wake-ups (voluntary and involuntary context switches) and
// time on a CPU, by thread id, from /proc/self/task.
struct ThreadFigures {
  std::string name;
  long wakeups = 0;
  double run_ms = 0;
};
std::map<std::string, ThreadFigures> thread_figures() {
  std::map<std::string, ThreadFigures> figures;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ThreadFigures f;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        f.wakeups += std::atol(line.c_str() + line.find(':') + 1);
    }
    std::ifstream(task.path() / "comm") >> f.name;
    double run_ns = 0;
    std::ifstream(task.path() / "schedstat") >> run_ns;
    f.run_ms = run_ns / 1e6;
    figures[task.path().filename().string()] = f;
  }
  return figures;
}

// Whole-process wake-ups per second, then by thread name, busiest first.
void print_threads(const std::map<std::string, ThreadFigures>& from,
                   const std::map<std::string, ThreadFigures>& to, double seconds) {
  struct Named {
    double ms = 0, wakeups = 0;
    int count = 0;
  };
  std::map<std::string, Named> named;
  double wakeups = 0;
  for (const auto& [tid, t] : to) {
    auto before = from.find(tid);
    if (before == from.end()) continue;
    Named& n = named[t.name];
    n.ms += (t.run_ms - before->second.run_ms) / seconds;
    n.wakeups += (t.wakeups - before->second.wakeups) / seconds;
    wakeups += (t.wakeups - before->second.wakeups) / seconds;
    ++n.count;
  }
  std::vector<std::pair<std::string, Named>> busiest(named.begin(), named.end());
  std::sort(busiest.begin(), busiest.end(),
            [](const auto& a, const auto& b) { return a.second.ms > b.second.ms; });
  std::printf("wake-ups per second (whole process): %.0f; threads: %zu\n", wakeups, to.size());
  std::printf("threads (ms/s / wake-ups/s):");
  for (const auto& [name, n] : busiest) {
    std::printf(" %s %.1f/%.0f", name.c_str(), n.ms, n.wakeups);
    if (n.count > 1) std::printf(" (%d)", n.count);
  }
  std::printf("\n");
}

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  voice_call::use_call_plugins_only();  // as the back end starts
  test_support::StunServer stun;
  platform::Runtime runtime(2);
  const auto config = make_configuration(stun.host(), stun.port());
  Peer a(runtime, config), b(runtime, config);
  if (auto e = runtime.block_on(negotiate(a, b)); !e.empty()) {
    std::cerr << "negotiation failed: " << e << "\n";
    return 1;
  }
  const auto connect_deadline = Clock::now() + 30s;
  while (a.handler.state() != PeerState::Connected || b.handler.state() != PeerState::Connected) {
    if (Clock::now() > connect_deadline) {
      std::cerr << "no connection\n";
      return 1;
    }
    std::this_thread::sleep_for(10ms);
  }

  const double cpu_start = cpu_seconds();
  const auto wall_start = Clock::now();

  ClickAudio a_audio, b_audio;
  auto [errors_tx, errors_rx] = platform::make_channel<std::string>();
  auto a_sending = asio::co_spawn(
      runtime.executor(), run_send_task({a.track, a.counts, errors_tx, a.control, a_audio.source(a.control)}),
      asio::use_future);
  auto b_sending = asio::co_spawn(
      runtime.executor(), run_send_task({b.track, b.counts, errors_tx, b.control, b_audio.source(b.control)}),
      asio::use_future);

  auto a_track = runtime.block_on(a.handler.wait_track(30s));
  auto b_track = runtime.block_on(b.handler.wait_track(30s));
  if (!a_track || !b_track) {
    std::cerr << "no remote track\n";
    return 1;
  }
  auto a_receiving = asio::co_spawn(
      runtime.executor(),
      run_receive_task({a_audio.sink(), errors_tx, a.counts, a_track}),
      asio::use_future);
  auto b_receiving = asio::co_spawn(runtime.executor(),
                                    run_receive_task({b_audio.sink(), errors_tx, b.counts, b_track}),
                                    asio::use_future);

  // Each thread's figures from once both sides send and receive.
  const auto threads_start = thread_figures();
  const auto threads_at = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));  // the call itself

  const double cpu = cpu_seconds() - cpu_start;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  const auto threads_end = thread_figures();
  const double threads_window = std::chrono::duration<double>(Clock::now() - threads_at).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);

  a.control->stop();
  b.control->stop();
  runtime.block_on(a.connection->close());
  runtime.block_on(b.connection->close());
  a_sending.wait();
  b_sending.wait();
  a_receiving.wait();  // they end with "Remote audio ended" once closed
  b_receiving.wait();

  const Counts ca = a.counts->snapshot(), cb = b.counts->snapshot();
  std::printf("call of %.1f s, 2 peers in one process (audio in-process, no devices)\n",
              wall);
  std::printf("CPU time per second of call (whole process): %.1f ms\n", 1000 * cpu / wall);
  std::printf("peak RSS: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  print_threads(threads_start, threads_end, threads_window);
  std::printf("side A sent %lu received %lu concealed %lu late %lu; side B sent %lu received %lu concealed %lu late %lu\n",
              static_cast<unsigned long>(ca.sent), static_cast<unsigned long>(ca.received),
              static_cast<unsigned long>(ca.concealed), static_cast<unsigned long>(ca.duplicates_or_late),
              static_cast<unsigned long>(cb.sent), static_cast<unsigned long>(cb.received),
              static_cast<unsigned long>(cb.concealed), static_cast<unsigned long>(cb.duplicates_or_late));
  std::lock_guard a_guard(a_audio.lock), b_guard(b_audio.lock);
  print_delays("click, A's capture queue -> B's playback queue:", delays_ms(a_audio.sent, b_audio.heard),
               a_audio.sent.size());
  print_delays("click, B's capture queue -> A's playback queue:", delays_ms(b_audio.sent, a_audio.heard),
               b_audio.sent.size());
  return 0;
}
