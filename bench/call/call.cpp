// bench_call [--setup-only] [--calls N] [WINDOW_SECONDS] | bench_call rooms
//   (inside tests/support/in-netns.sh --user; WINDOW default 40, N default 10)
//
// What one call costs each back end, measured from /proc the way
// peer-reference.sh measures a SIP peer, so the figures sit side by side:
// two real back ends (each its own process, keyring and private PipeWire
// session) call each other through the reference service. Each microphone
// plays a click track (10 ms of 2 kHz every second).
//
//   idle    a ready back end, polling, no call: CPU, wake-ups, memory
//   call    over WINDOW seconds of an established call, for each back end:
//           CPU ms per second (utime+stime, and schedstat's nanoseconds
//           summed over its threads, each thread's share listed), the same
//           with its audio tools,
//           peak (VmHWM) and steady (VmRSS) memory (its anonymous and its
//           file-backed part), threads, wake-ups per
//           second (voluntary+involuntary context switches over its threads)
//   latency click to ear: each click's onset in one side's microphone
//           source to its onset on the other side's speaker sink, both
//           recorded with pw-record and put on one clock (min/median/max);
//           then the floor under it: the same arecord and aplay command
//           lines piped into each other on one session, no back end between
//   continuity  still in the call, each microphone then plays a tone (Ann
//           440 Hz, Bob 880 Hz): the clicks per minute each side hears
//           (tests/support/continuity.hpp), first as the machine is, then
//           with two busy loops spinning; beside them the same measure of each
//           microphone's feed (the tone as the fixture's pw-play delivers it,
//           from the feed sink's monitor) and of each microphone source. A
//           machine that stalls makes every PipeWire client click, the
//           fixture's too: the feed's figure is that share.
//   echo    two more calls, Bob on a laptop's echo path (his speaker back
//           into his microphone 40 ms later at half the level, beside his
//           880 Hz tone) while Ann talks (a speech-like voice): how far
//           below its level at Bob's speaker her voice comes back to her,
//           and Bob's tone at Ann's while she talks against before; once with
//           the echo cancellers on, once off; the difference in each back
//           end's CPU (and its PipeWire data thread's, where the canceller
//           runs) is what its canceller costs
//   set-up  both back ends started again, then 1 + N calls: where the time
//           from Call to "Connected" goes, step by step (setup_figures.hpp);
//           and one call whose ICE cannot succeed
//   start   a back end started again on its data and keyring: from its exec
//           to "identity", to its DTLS certificate made, and to ready and
//           online (the keyring's time included); and the keyring's own
//           share, the same lookup by secret-tool alone as the first request
//           to a fresh keyring session
//
// --setup-only runs the set-up and start-up parts alone (a few minutes).
// --nat-table and --network PROFILE run across a network of hosts behind
// routers instead (inside tests/support/network/in-network.sh; see
// network_figures.hpp).
//
// bench_call rooms: Bob's speaker reaches his microphone through a room
// (room_figures.hpp), Ann and Bob speaking; ours beside the desktop's
// echo-cancel module. Nothing else.

// It prints its settings and the versions in use first. A benchmark, not a
// test: it asserts nothing about the figures.
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "platform/process.hpp"
#include "network_figures.hpp"
#include "setup_figures.hpp"
#include "support/backend_process.hpp"
#include "support/call_device.hpp"
#include "graph_figures.hpp"
#include "room_figures.hpp"
#include "support/continuity.hpp"
#include "support/sink_recorder.hpp"
#include "support/speech_like.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_feeder.hpp"
#include "support/wav_file.hpp"
#include "voice_audio/tools.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json;
using test_support::CallDevice;
using test_support::CallSandbox;
using test_support::SinkRecorder;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int settle_seconds = 10;   // after ready, before the idle window
constexpr int idle_seconds = 30;
constexpr int warmup_seconds = 5;    // after Connected, before the call window
constexpr int restarts = 9;
constexpr auto certificate_wait = 5s;  // after ready, for the DTLS certificate to be made
constexpr int tools_alone_seconds = 20;
constexpr double click_level = 0.05;               // of full scale
constexpr std::size_t quiet_before_click = 14400;  // 300 ms of samples
constexpr double ann_tone_hz = 440;
constexpr double bob_tone_hz = 880;
constexpr int tone_warmup_seconds = 3;   // after the tones start, before measuring
constexpr int tone_window_seconds = 30;  // each: without, then with the busy loops
constexpr int busy_loops = 2;            // one per core of the machines this runs on

// ---- /proc figures of one process ----

struct ThreadCounters {
  std::string name;
  double run_seconds = 0;  // schedstat: time on a CPU, to the nanosecond
  long ctx_switches = 0;
};

struct Counters {
  Clock::time_point at;
  double cpu_seconds = 0;    // utime + stime
  long ctx_switches = 0;     // voluntary + involuntary, over its threads
  long rss_kib = 0, hwm_kib = 0;
  long anon_kib = 0, file_kib = 0;  // of the RSS: anonymous, and mapped files (libraries)
  int threads = 0;
  std::map<std::string, ThreadCounters> tasks;  // by thread id
};

long status_field(const std::string& status, const char* name) {
  const auto at = status.find(name);
  return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(name));
}

// The fields of a /proc/PID/stat text, numbered as proc(5) numbers them
// (the state is field 3); fields 1 and 2 are left empty.
std::vector<std::string> stat_fields(const std::string& stat) {
  std::vector<std::string> fields(3);
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));  // the command may hold spaces
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

double ticks_to_seconds(unsigned long long ticks) {
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<Counters> counters(pid_t pid) {
  Counters c;
  c.at = Clock::now();
  const std::string dir = "/proc/" + std::to_string(pid);
  auto stat = test_support::read_proc_file(dir + "/stat");
  auto status = test_support::read_proc_file(dir + "/status");
  if (!stat || !status) return std::nullopt;
  const auto fields = stat_fields(*stat);
  if (fields.size() <= 15) return std::nullopt;
  c.cpu_seconds = ticks_to_seconds(std::stoull(fields[14]) + std::stoull(fields[15]));  // utime + stime
  c.rss_kib = status_field(*status, "VmRSS:");
  c.hwm_kib = status_field(*status, "VmHWM:");
  c.anon_kib = status_field(*status, "RssAnon:");
  c.file_kib = status_field(*status, "RssFile:");
  c.threads = static_cast<int>(status_field(*status, "Threads:"));
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir + "/task", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string task_dir = it->path().string();
    auto task = test_support::read_proc_file(task_dir + "/status");
    if (!task) continue;
    ThreadCounters& t = c.tasks[it->path().filename().string()];
    t.ctx_switches = status_field(*task, "\nvoluntary_ctxt_switches:") +
                     status_field(*task, "nonvoluntary_ctxt_switches:");
    c.ctx_switches += t.ctx_switches;
    if (auto comm = test_support::read_proc_file(task_dir + "/comm"))
      t.name = comm->substr(0, comm->find('\n'));
    if (auto sched = test_support::read_proc_file(task_dir + "/schedstat"))
      t.run_seconds = std::strtod(sched->c_str(), nullptr) / 1e9;
  }
  return c;
}

struct Rates {
  double cpu_ms_per_s = 0, wakeups_per_s = 0;
  double sched_ms_per_s = 0;  // over the threads that lived through the window
  // By thread name, busiest first: "name ms/s / wake-ups/s (count)".
  std::string threads;
};

Rates rates(const Counters& from, const Counters& to) {
  const double seconds = std::chrono::duration<double>(to.at - from.at).count();
  Rates r{(to.cpu_seconds - from.cpu_seconds) * 1000 / seconds,
          static_cast<double>(to.ctx_switches - from.ctx_switches) / seconds};
  struct Named {
    double ms_per_s = 0, wakeups_per_s = 0;
    int count = 0;
  };
  std::map<std::string, Named> named;
  for (const auto& [tid, t] : to.tasks) {
    auto before = from.tasks.find(tid);
    if (before == from.tasks.end()) continue;
    const double ms = (t.run_seconds - before->second.run_seconds) * 1000 / seconds;
    r.sched_ms_per_s += ms;
    Named& n = named[t.name];
    n.ms_per_s += ms;
    n.wakeups_per_s += static_cast<double>(t.ctx_switches - before->second.ctx_switches) / seconds;
    ++n.count;
  }
  std::vector<std::pair<std::string, Named>> busiest(named.begin(), named.end());
  std::sort(busiest.begin(), busiest.end(),
            [](const auto& a, const auto& b) { return a.second.ms_per_s > b.second.ms_per_s; });
  for (const auto& [name, n] : busiest) {
    char entry[128];
    std::snprintf(entry, sizeof entry, "%s%s %.1f/%.0f%s", r.threads.empty() ? "" : ", ",
                  name.c_str(), n.ms_per_s, n.wakeups_per_s,
                  n.count > 1 ? (" (" + std::to_string(n.count) + ")").c_str() : "");
    r.threads += entry;
  }
  return r;
}

// A back end and its audio tools, counted at the start and the end of a window.
struct Snapshot {
  std::optional<Counters> backend;
  std::map<pid_t, std::pair<std::string, Counters>> tools;
};

Snapshot snapshot(CallDevice& d) {
  Snapshot s;
  if (auto pid = d.backend_pid()) {
    s.backend = counters(*pid);
    for (const auto& child : d.children())
      if (auto c = counters(child.pid)) s.tools[child.pid] = {child.name, *c};
  }
  return s;
}

void print_window(const char* who, const Snapshot& from, const Snapshot& to) {
  if (!from.backend || !to.backend) {
    std::printf("  %-4s the back end could not be read\n", who);
    return;
  }
  const Rates own = rates(*from.backend, *to.backend);
  Rates with_tools = own;
  std::string names;
  for (const auto& [pid, tool] : to.tools) {
    auto before = from.tools.find(pid);
    if (before == from.tools.end()) continue;  // started inside the window
    const Rates r = rates(before->second.second, tool.second);
    with_tools.cpu_ms_per_s += r.cpu_ms_per_s;
    with_tools.wakeups_per_s += r.wakeups_per_s;
    names += (names.empty() ? "" : ", ") + tool.first +
             " " + std::to_string(static_cast<int>(r.cpu_ms_per_s + 0.5)) + " ms/s";
  }
  std::printf("  %-4s CPU %6.1f ms/s   wake-ups %6.0f/s   threads %3d   RSS %5.1f MiB steady, "
              "%5.1f MiB peak\n",
              who, own.cpu_ms_per_s, own.wakeups_per_s, to.backend->threads,
              static_cast<double>(to.backend->rss_kib) / 1024,
              static_cast<double>(to.backend->hwm_kib) / 1024);
  std::printf("       RSS %.1f MiB anonymous, %.1f MiB of mapped files (libraries)\n",
              static_cast<double>(to.backend->anon_kib) / 1024,
              static_cast<double>(to.backend->file_kib) / 1024);
  std::printf("       CPU by schedstat %.1f ms/s; threads (ms/s / wake-ups/s): %s\n",
              own.sched_ms_per_s, own.threads.c_str());
  if (!to.tools.empty())
    std::printf("       with its audio tools: CPU %6.1f ms/s, wake-ups %6.0f/s (%s)\n",
                with_tools.cpu_ms_per_s, with_tools.wakeups_per_s, names.c_str());
}

// ---- click to ear ----

// Sample indices where a click starts: the level crosses click_level after
// at least 300 ms below it.
std::vector<std::size_t> onsets(const std::vector<std::int16_t>& samples, std::size_t offset) {
  std::vector<std::size_t> found;
  const int level = static_cast<int>(click_level * 32768);
  std::size_t quiet = quiet_before_click;  // the recording's start counts as quiet
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(static_cast<int>(samples[i])) >= level) {
      if (quiet >= quiet_before_click) found.push_back(offset + i);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return found;
}

// Click to ear for every click in `mic` between `from` and `to`: the time to
// the first click on `speaker` within the next two seconds.
void print_click_to_ear(const char* direction, const SinkRecorder& mic,
                        const SinkRecorder& speaker, Clock::time_point from, Clock::time_point to) {
  const auto said = onsets(mic.raw_samples(0, mic.size()), 0);
  const auto heard = onsets(speaker.raw_samples(0, speaker.size()), 0);
  std::vector<double> delays;
  int clicks = 0;
  for (std::size_t click : said) {
    auto at = mic.time_of(click);
    if (!at || *at < from || *at > to) continue;
    ++clicks;
    for (std::size_t onset : heard) {
      auto arrived = speaker.time_of(onset);
      if (!arrived || *arrived < *at) continue;
      const double ms = std::chrono::duration<double, std::milli>(*arrived - *at).count();
      if (ms <= 2000) delays.push_back(ms);
      break;
    }
  }
  if (delays.empty()) {
    std::printf("  %s: no click arrived (%d clicks in the window; %zu recorded in the microphone, "
                "%zu on the speaker)\n",
                direction, clicks, said.size(), heard.size());
    return;
  }
  std::sort(delays.begin(), delays.end());
  std::printf("  %s: min %.1f ms, median %.1f ms, max %.1f ms (%zu of %d clicks)\n", direction,
              delays.front(), delays[delays.size() / 2], delays.back(), delays.size(), clicks);
}

// The ALSA tools the back end once used for call audio: 48 kHz mono S16_LE
// through PipeWire's ALSA device, a 20 ms buffer in 5 ms periods.
std::vector<std::string> pcm_tool(const std::string& program) {
  return {program, "-q", "-D", "pipewire", "-t", "raw", "-f", "S16_LE", "-r", "48000", "-c", "1",
          "--buffer-time=20000", "--period-time=5000"};
}

// Those tools alone on `device`'s session: arecord piped straight into aplay,
// no call between them. The floor that the tools' buffering leaves.
void print_tools_alone(CallDevice& device, const SinkRecorder& mic, int seconds) {
  const auto env = test_support::environment_for_session(device.runtime_dir());
  auto capture = platform::Child::spawn(pcm_tool("/usr/bin/arecord"), platform::Stream::null,
                                        platform::Stream::pipe, platform::Stream::null, env);
  auto playback = platform::Child::spawn(pcm_tool("/usr/bin/aplay"), platform::Stream::pipe,
                                         platform::Stream::null, platform::Stream::null, env);
  if (!capture || !playback) throw std::runtime_error("cannot start arecord and aplay");
  // Passes on whatever arrives at once, as a shell's pipe would.
  std::thread copier([from = capture->output().get(), to = playback->input().get()] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;)
      if (::write(to, buffer, static_cast<std::size_t>(n)) != n) return;
  });
  std::this_thread::sleep_for(std::chrono::seconds(warmup_seconds));
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto end = Clock::now();
  capture->kill();  // the copier then reads the end
  copier.join();
  playback->kill();
  std::this_thread::sleep_for(500ms);  // the last clicks reach the recorder
  print_click_to_ear("arecord piped into aplay", mic, device.speaker(), start, end);
}

// ---- continuity ----

// One recording of a tone, and where a window of it starts and ends.
struct Track {
  std::string name;
  const SinkRecorder* recorder;
  double hz;
  std::size_t from[2] = {0, 0}, to[2] = {0, 0};  // without, then with the busy loops
};

void mark_start(std::vector<Track>& tracks, int window) {
  for (auto& t : tracks) t.from[window] = t.recorder->size();
}
void mark_end(std::vector<Track>& tracks, int window) {
  for (auto& t : tracks) t.to[window] = t.recorder->size();
}

std::string continuity_figure(const Track& t, int window) {
  const auto heard = test_support::measure_continuity(
      t.recorder->samples(t.from[window], t.to[window] - t.from[window]), t.hz);
  char text[96];
  std::snprintf(text, sizeof text, "%6.1f /min (%zu in %4.1f s of tone)",
                heard.clicks_per_minute(), heard.events(), heard.tone_seconds);
  return text;
}

// Processes spinning at normal priority, as a busy desktop's would, until
// killed (by the Child's destructor at the latest).
std::vector<platform::Child> spin(int count) {
  std::vector<platform::Child> loops;
  for (int i = 0; i < count; ++i) {
    auto loop = platform::Child::spawn({"/bin/sh", "-c", "while :; do :; done"},
                                       platform::Stream::null, platform::Stream::null,
                                       platform::Stream::null);
    if (!loop) throw std::runtime_error("cannot start a busy loop: " + loop.message());
    loops.push_back(std::move(*loop));
  }
  return loops;
}

// The call's microphones switched from clicks to tones for two windows, the
// second with busy loops running; the clicks back in Ann's microphone after.
void print_continuity(CallDevice& ann, CallDevice& bob, const SinkRecorder& ann_mic,
                      const SinkRecorder& bob_mic) {
  ann.tone().stop();
  bob.tone().stop();
  const std::string feed = CallDevice::microphone_feed;
  // The feed sinks' monitors: what pw-play delivers, before the loopback
  // that makes it a microphone.
  SinkRecorder ann_feed(feed, ann.runtime_dir());
  SinkRecorder bob_feed(feed, bob.runtime_dir());
  test_support::ToneFeeder ann_tone(ann.runtime_dir(), feed, ann_tone_hz);
  test_support::ToneFeeder bob_tone(bob.runtime_dir(), feed, bob_tone_hz);
  for (const std::string* failure : {&ann_feed.failure(), &bob_feed.failure(),
                                     &ann_tone.failure(), &bob_tone.failure()})
    if (!failure->empty()) throw std::runtime_error(*failure);
  std::vector<Track> tracks{
      {"Ann to Bob (Bob's speaker)", &bob.speaker(), ann_tone_hz},
      {"Bob to Ann (Ann's speaker)", &ann.speaker(), bob_tone_hz},
      {"Ann's feed (sink monitor)", &ann_feed, ann_tone_hz},
      {"Bob's feed (sink monitor)", &bob_feed, bob_tone_hz},
      {"Ann's microphone source", &ann_mic, ann_tone_hz},
      {"Bob's microphone source", &bob_mic, bob_tone_hz},
  };
  std::this_thread::sleep_for(std::chrono::seconds(tone_warmup_seconds));
  mark_start(tracks, 0);
  std::this_thread::sleep_for(std::chrono::seconds(tone_window_seconds));
  mark_end(tracks, 0);
  {
    auto loops = spin(busy_loops);
    mark_start(tracks, 1);
    std::this_thread::sleep_for(std::chrono::seconds(tone_window_seconds));
    mark_end(tracks, 1);
    for (auto& loop : loops) loop.kill();
  }
  std::printf("\ncontinuity, clicks per minute of tone (Ann %.0f Hz, Bob %.0f Hz) in %d s each;\n"
              "the seconds of clean tone found say how much of the window the figure stands on:\n",
              ann_tone_hz, bob_tone_hz, tone_window_seconds);
  std::printf("  %-28s %-36s %s\n", "", "as the machine is", "with two busy loops");
  for (const auto& t : tracks)
    std::printf("  %-28s %-36s %s\n", t.name.c_str(), continuity_figure(t, 0).c_str(),
                continuity_figure(t, 1).c_str());
}

std::int64_t realtime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct StartTimes {
  double identity_ms;
  double ready_ms;
  std::optional<double> certificate_ms;  // from the timeline; none when not seen
};

// One start of `device`'s back end on its data and keyring (its own back end
// already stopped), from the back end's exec to its "identity" event and to
// its first ready and online state, and to the moment its DTLS certificate
// was made, from its timeline. The shell that execs it stamps the time just
// before (with date: a millisecond or two early, never late).
StartTimes timed_start(CallDevice& device, const fs::path& stamp, const fs::path& timeline,
                       bool await_certificate) {
  test_support::BackendProcess backend(
      {"/bin/sh", test_support::with_keyring_script().string(), "/bin/sh", "-c",
       "date +%s%N > \"$0\" && exec \"$1\"", stamp.string(),
       test_support::backend_executable().string()},
      device.backend_env());
  const bool identity = backend.wait_for_event("identity", 60s).has_value();
  const std::int64_t identity_at = realtime_ns();
  const auto identity_steady = Clock::now();
  const bool ready = backend
                         .wait_for(
                             [](const json& e) {
                               return e.value("event", "") == "state" && e.value("ready", false) &&
                                      e.value("online", false);
                             },
                             60s)
                         .has_value();
  const std::int64_t ready_at = realtime_ns();
  if (!identity || !ready) throw std::runtime_error("a timed start sent no identity or was never ready");
  const std::int64_t exec_at = std::stoll(test_support::read_file(stamp));
  // The timeline is on the monotonic clock, the stamp on the wall clock: the
  // identity event, seen on both, joins them.
  const std::int64_t exec_steady =
      std::chrono::duration_cast<std::chrono::nanoseconds>(identity_steady.time_since_epoch())
          .count() -
      (identity_at - exec_at);
  // The certificate may still be in the making once the back end is ready;
  // quitting then would end it unrecorded.
  std::optional<std::int64_t> made;
  for (auto until = Clock::now() + certificate_wait;;) {
    made = bench_call::moment_after(timeline, "certificate-ready", exec_steady);
    if (made || !await_certificate || Clock::now() >= until) break;
    std::this_thread::sleep_for(10ms);
  }
  backend.send(R"({"action":"quit"})");
  backend.wait_exit(10s);
  std::optional<double> certificate;
  if (made) certificate = static_cast<double>(*made - exec_steady) / 1e6;
  return {static_cast<double>(identity_at - exec_at) / 1e6,
          static_cast<double>(ready_at - exec_at) / 1e6, certificate};
}

// One lookup of `device`'s key as the back end makes it (the same tool and
// time limit), timed inside a keyring session of its own on the device's
// keyring: the first request that session's daemon serves, as the back end's
// first lookup after a start is.
double keyring_lookup_ms(CallDevice& device) {
  const std::string timed =
      "s=$(date +%s%N); timeout --kill-after=2s 25s secret-tool lookup application \"$1\" "
      "installation \"$2\" >/dev/null || exit 1; e=$(date +%s%N); echo $(((e - s) / 1000))";
  std::vector<std::string> argv{"/usr/bin/env", "-i"};
  const std::vector<std::string> env = device.backend_env();
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), {"/bin/sh", test_support::with_keyring_script().string(), "/bin/sh", "-c",
                           timed, "lookup", QUORBIT_KEYRING_APPLICATION, device.id()});
  auto run = platform::run_captured(argv);
  if (!run || !run->status.success())
    throw std::runtime_error("secret-tool could not look up the device key");
  return std::strtod(std::string(run->out.view()).c_str(), nullptr) / 1000.0;
}

// Ready and online now, or as soon as a state says so.
bool ready(CallDevice& d) {
  auto state = d.last_state();
  if (state && state->value("ready", false) && state->value("online", false)) return true;
  return d.ready_and_online().has_value();
}

// ---- settings and versions ----

std::string first_line(const std::vector<std::string>& argv) {
  auto run = platform::run_captured(argv);
  if (!run || !run->status.success()) return "?";
  std::string out(run->out.view());
  out = out.substr(0, out.find('\n'));
  return out.empty() ? "?" : out;
}

std::string cpu_model() {
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "?";
}

// Ann calls Bob, Bob answers, and both show "Connected".
void connect_call(CallDevice& ann, CallDevice& bob) {
  ann.send(json{{"action", "call"}, {"peer", bob.id()}});
  if (!bob.state_where([](const json& e) { return e.value("incoming", false); }, 30s))
    throw std::runtime_error("Bob never rang");
  bob.send(R"({"action":"answer"})");
  auto connected = [](const json& e) { return e.value("status", "") == "Connected"; };
  if (!bob.state_where(connected, 30s) || !ann.state_where(connected, 30s))
    throw std::runtime_error("the call never connected");
}

// ---- the echo canceller ----

constexpr int echo_converge_seconds = 3;  // of Ann's voice, before measuring
constexpr int echo_window_seconds = 15;
constexpr double echo_tone_hz = 880;

struct EchoFigures {
  double back_db = 0;      // Ann's voice at Bob's speaker less what comes back to her
  double tone_db = 0;      // Bob's tone at Ann's while she talks, against before
  double cpu[2] = {0, 0};  // Ann's, Bob's: the back end's ms/s
  double data[2] = {0, 0};  // ... of it, its PipeWire data thread's
};

// ms/s of PipeWire's data thread (where the canceller runs; named in
// voice_audio/pipewire/stream.cpp) over a window.
double data_thread_ms(const Counters& from, const Counters& to) {
  const double seconds = std::chrono::duration<double>(to.at - from.at).count();
  double ms = 0;
  for (const auto& [tid, t] : to.tasks) {
    auto before = from.tasks.find(tid);
    if (before != from.tasks.end() && t.name == "audio-data")
      ms += (t.run_seconds - before->second.run_seconds) * 1000 / seconds;
  }
  return ms;
}

double voice_band_db(const SinkRecorder& speaker, std::size_t from, int seconds) {
  return test_support::band_level_db(speaker.samples(from, seconds * 48000u), 300, 3400, echo_tone_hz, 20);
}

EchoFigures echo_call(CallSandbox& sandbox, const fs::path& voice, bool cancel) {
  constexpr std::size_t second = 48000;
  CallDevice ann(sandbox, "Ann", test_support::DeviceAudio{.echo_cancel = cancel});
  CallDevice bob(sandbox, "Bob", test_support::DeviceAudio{.tone_hz = echo_tone_hz, .echo_cancel = cancel,
                                                           .echo_path_seconds = 0.040});
  if (auto paired = test_support::pair_devices(sandbox, ann, bob); !paired)
    throw std::runtime_error(std::string("pairing: ") + paired.message());
  if (!ready(ann) || !ready(bob)) throw std::runtime_error("the back ends never became ready and online");
  connect_call(ann, bob);
  std::this_thread::sleep_for(std::chrono::seconds(warmup_seconds));
  const std::size_t quiet_from = ann.speaker().size();
  ann.speaker().wait_for_samples(quiet_from + 3 * second, 30s);
  const double tone_alone = test_support::band_level_db(ann.speaker().samples(quiet_from, 3 * second),
                                                        echo_tone_hz - 10, echo_tone_hz + 10);

  test_support::ToneFeeder talk(ann.runtime_dir(), CallDevice::microphone_feed, voice);
  if (!talk.failure().empty()) throw std::runtime_error(talk.failure());
  std::this_thread::sleep_for(std::chrono::seconds(echo_converge_seconds));
  const std::size_t ann_from = ann.speaker().size(), bob_from = bob.speaker().size();
  const Snapshot ann_start = snapshot(ann), bob_start = snapshot(bob);
  std::this_thread::sleep_for(std::chrono::seconds(echo_window_seconds));
  const Snapshot ann_end = snapshot(ann), bob_end = snapshot(bob);
  ann.speaker().wait_for_samples(ann_from + echo_window_seconds * second, 30s);
  bob.speaker().wait_for_samples(bob_from + echo_window_seconds * second, 30s);

  EchoFigures f;
  f.back_db = voice_band_db(bob.speaker(), bob_from, echo_window_seconds) -
              voice_band_db(ann.speaker(), ann_from, echo_window_seconds);
  f.tone_db = test_support::band_level_db(ann.speaker().samples(ann_from, echo_window_seconds * second),
                                          echo_tone_hz - 10, echo_tone_hz + 10) -
              tone_alone;
  const Snapshot* ends[2][2] = {{&ann_start, &ann_end}, {&bob_start, &bob_end}};
  for (int side = 0; side < 2; ++side) {
    const auto& from = ends[side][0]->backend;
    const auto& to = ends[side][1]->backend;
    if (!from || !to) throw std::runtime_error("a back end could not be read");
    f.cpu[side] = rates(*from, *to).cpu_ms_per_s;
    f.data[side] = data_thread_ms(*from, *to);
  }
  ann.send(R"({"action":"quit"})");
  bob.send(R"({"action":"quit"})");
  ann.backend().wait_exit(10s);
  bob.backend().wait_exit(10s);
  return f;
}

void print_echo(CallSandbox& sandbox, const fs::path& scratch) {
  const auto voice = test_support::speech_like((echo_converge_seconds + echo_window_seconds + 10) * 48000u, -15, 23);
  std::vector<std::int16_t> pcm(voice.size());
  for (std::size_t i = 0; i < voice.size(); ++i) pcm[i] = static_cast<std::int16_t>(voice[i] * 32767);
  const fs::path wav = scratch / "voice.wav";
  if (!test_support::write_wav(wav, pcm, 48000)) throw std::runtime_error("cannot write the voice");
  std::printf("\necho: Bob on a laptop's echo path (40 ms, gain 0.5) with his %.0f Hz tone, Ann talking; "
              "after %d s, over %d s:\n",
              echo_tone_hz, echo_converge_seconds, echo_window_seconds);
  const EchoFigures on = echo_call(sandbox, wav, true);
  const EchoFigures off = echo_call(sandbox, wav, false);
  struct Row {
    const char* name;
    const EchoFigures* f;
  };
  for (const Row& row : {Row{"cancellers on ", &on}, Row{"cancellers off", &off}}) {
    const EchoFigures* f = row.f;
    std::printf("  %s  Ann's voice back to her %.1f dB below its level at Bob's; Bob's tone at Ann's %+.2f dB; "
                "CPU Ann %.1f ms/s (data thread %.1f), Bob %.1f ms/s (data thread %.1f)\n",
                row.name, f->back_db, f->tone_db, f->cpu[0], f->data[0], f->cpu[1], f->data[1]);
  }
  std::printf("  the canceller's cost (on less off): Ann %.1f ms/s (data thread %.1f), Bob %.1f ms/s "
              "(data thread %.1f)\n",
              on.cpu[0] - off.cpu[0], on.data[0] - off.data[0], on.cpu[1] - off.cpu[1],
              on.data[1] - off.data[1]);
}

// ---- start-up ----

void print_versions() {
  utsname host{};
  ::uname(&host);
  std::printf("bench_call: %s, %ld processors (%s), kernel %s\n", cpu_model().c_str(),
              ::sysconf(_SC_NPROCESSORS_ONLN), host.machine, host.release);
  std::printf("  back end %s (%s build), libsrtp2 %s, PipeWire %s, libopus %s, libnice %s\n",
              QUORBIT_VERSION, QUORBIT_BUILD_TYPE,
              first_line({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", "libsrtp2-1"}).c_str(),
              first_line({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", "pipewire-bin"}).c_str(),
              first_line({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", "libopus0"}).c_str(),
              first_line({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", "libnice10"}).c_str());
}

void print_settings(int window, bool setup_only, int calls) {
  print_versions();
  if (setup_only) {
    std::printf("  set-up and start-up only: 1 + %d calls, %d restarts\n\n", calls, restarts);
    return;
  }
  std::printf("  idle: %d s settle, %d s window; call: %d s warm-up, %d s window; "
              "%d restarts; clicks of 10 ms at 2 kHz every second; set-up: 1 + %d calls\n",
              settle_seconds, idle_seconds, warmup_seconds, window, restarts, calls);
  std::printf("  continuity: tones of %.0f and %.0f Hz, %d s warm-up, %d s as it is, %d s with %d "
              "busy loops\n\n",
              ann_tone_hz, bob_tone_hz, tone_warmup_seconds, tone_window_seconds,
              tone_window_seconds, busy_loops);
}

struct Options {
  bool setup_only = false;
  bool nat_table = false;
  std::string network = "clean";
  bool network_only = false;
  bool rooms = false;
  int calls = 10;
  int window = 40;
};

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--setup-only") {
      o.setup_only = true;
    } else if (arg == "--nat-table") {
      o.nat_table = true;
    } else if (arg == "--network" && i + 1 < argc) {
      o.network = argv[++i];
      o.network_only = true;
    } else if (arg == "rooms") {
      o.rooms = true;
    } else if (arg == "--calls" && i + 1 < argc) {
      o.calls = std::atoi(argv[++i]);
      if (o.calls < 1) return std::nullopt;
    } else {
      o.window = std::atoi(arg.c_str());
      if (o.window < 5) return std::nullopt;
    }
  }
  return o;
}

// Ann's back end started again and again on her data and keyring; she is
// stopped first and left stopped.
void print_startup(CallDevice& ann, const fs::path& scratch, const fs::path& timeline) {
  ann.send(R"({"action":"quit"})");
  ann.backend().wait_exit(10s);
  std::printf("\nstart-up of Ann's back end on its data and keyring, %d times (from its exec):\n",
              restarts);
  std::vector<double> to_identity, to_ready, to_certificate;
  for (int i = 0; i < restarts; ++i) {
    // A back end that made no certificate at its first start makes none at
    // the others.
    const StartTimes times =
        timed_start(ann, scratch / "exec-stamp", timeline, i == 0 || !to_certificate.empty());
    to_identity.push_back(times.identity_ms);
    to_ready.push_back(times.ready_ms);
    if (times.certificate_ms) to_certificate.push_back(*times.certificate_ms);
  }
  for (auto* figures : {&to_identity, &to_ready, &to_certificate})
    std::sort(figures->begin(), figures->end());
  std::printf("  to \"identity\": min %.0f ms, median %.0f ms, max %.0f ms\n", to_identity.front(),
              to_identity[restarts / 2], to_identity.back());
  if (to_certificate.empty())
    std::printf("  to its DTLS certificate made: not made at start-up\n");
  else
    std::printf("  to its DTLS certificate made: min %.0f ms, median %.0f ms, max %.0f ms "
                "(%zu of %d starts)\n",
                to_certificate.front(), to_certificate[to_certificate.size() / 2],
                to_certificate.back(), to_certificate.size(), restarts);
  std::printf("  to ready and online: min %.0f ms, median %.0f ms, max %.0f ms\n",
              to_ready.front(), to_ready[restarts / 2], to_ready.back());
  std::vector<double> lookups;
  for (int i = 0; i < restarts; ++i) lookups.push_back(keyring_lookup_ms(ann));
  std::sort(lookups.begin(), lookups.end());
  std::printf("  the keyring's own time, secret-tool's lookup of the same key under the same\n"
              "  time limit as the first request of a fresh keyring session: min %.0f ms, "
              "median %.0f ms, max %.0f ms\n",
              lookups.front(), lookups[restarts / 2], lookups.back());
  std::printf("  to \"identity\" less the keyring (difference of the medians): %.0f ms\n",
              to_identity[restarts / 2] - lookups[restarts / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: bench_call [--setup-only | --nat-table | --network PROFILE] [--calls N >= 1] [WINDOW_SECONDS >= 5] | bench_call rooms\n");
    return 2;
  }
  if (options->nat_table || options->network_only) {
    try {
      print_settings(options->window, true, options->calls);
      bench_call::print_nat_table(options->calls, options->network, options->nat_table);
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_call: %s\n", e.what());
      return 1;
    }
  }
  const int window = options->window;
  try {
    if (options->rooms) {
      print_versions();
      std::printf("  webrtc-audio-processing %s\n\n",
                  first_line({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", "libwebrtc-audio-processing1"}).c_str());
      CallSandbox sandbox(QUORBIT_SIGNALING_REF);
      bench_call::print_room_figures(sandbox, [](CallDevice& ann, CallDevice& bob) {
        if (!ready(ann) || !ready(bob)) throw std::runtime_error("the back ends never became ready and online");
        connect_call(ann, bob);
      });
      return 0;
    }
    print_settings(window, options->setup_only, options->calls);
    test_support::TempDir scratch;
    const fs::path clicks = scratch / "clicks.wav";
    const int track_seconds = settle_seconds + idle_seconds + warmup_seconds + window + 120;
    auto made = platform::run_captured(
        {"/usr/bin/sox", "-n", "-r", "48000", "-c", "1", "-b", "16", clicks.string(), "synth",
         "0.01", "sine", "2000", "vol", "0.5", "pad", "0", "0.99", "repeat",
         std::to_string(track_seconds)});
    if (!made || !made->status.success()) throw std::runtime_error("sox could not make the clicks");

    const fs::path ann_timeline = bench_call::timeline_file(scratch.path(), "ann");
    const fs::path bob_timeline = bench_call::timeline_file(scratch.path(), "bob");
    CallSandbox sandbox(QUORBIT_SIGNALING_REF);
    CallDevice ann(sandbox, "Ann", test_support::DeviceAudio{.microphone_file = clicks},
                   bench_call::timeline_env(ann_timeline));
    CallDevice bob(sandbox, "Bob", test_support::DeviceAudio{.microphone_file = clicks},
                   bench_call::timeline_env(bob_timeline));
    SinkRecorder ann_mic(std::string(CallDevice::microphone_feed) + ".source", ann.runtime_dir(),
                         SinkRecorder::Capture::source);
    SinkRecorder bob_mic(std::string(CallDevice::microphone_feed) + ".source", bob.runtime_dir(),
                         SinkRecorder::Capture::source);
    if (!ann_mic.failure().empty() || !bob_mic.failure().empty())
      throw std::runtime_error("cannot record the microphones");
    if (auto paired = test_support::pair_devices(sandbox, ann, bob); !paired)
      throw std::runtime_error(std::string("pairing: ") + paired.message());
    if (!ready(ann) || !ready(bob))
      throw std::runtime_error("the back ends never became ready and online");

    if (!options->setup_only) {
      std::printf("idle (ready, polling), over %d s:\n", idle_seconds);
      std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));
      const Snapshot ann_idle = snapshot(ann), bob_idle = snapshot(bob);
      std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
      print_window("Ann", ann_idle, snapshot(ann));
      print_window("Bob", bob_idle, snapshot(bob));

      connect_call(ann, bob);
      std::this_thread::sleep_for(std::chrono::seconds(warmup_seconds));
      const auto window_start = Clock::now();
      const Snapshot ann_call = snapshot(ann), bob_call = snapshot(bob);
      std::this_thread::sleep_for(std::chrono::seconds(window));
      const Snapshot ann_end = snapshot(ann), bob_end = snapshot(bob);
      const auto window_end = Clock::now();
      std::printf("\nin the call, over %d s:\n", window);
      print_window("Ann", ann_call, ann_end);
      print_window("Bob", bob_call, bob_end);
      for (CallDevice* d : {&ann, &bob}) {
        const auto pid = d->backend_pid();
        std::printf("  %-4s graph %s; PipeWire data thread %s\n", d->name().c_str(),
                    bench_call::graph_quantum(d->runtime_dir()).c_str(),
                    pid ? bench_call::data_thread_scheduling(*pid).c_str() : "(no back end)");
      }
      std::printf("\nclick to ear (microphone source to the other side's speaker sink):\n");
      print_click_to_ear("Ann to Bob", ann_mic, bob.speaker(), window_start, window_end);
      print_click_to_ear("Bob to Ann", bob_mic, ann.speaker(), window_start, window_end);
      print_continuity(ann, bob, ann_mic, bob_mic);
      // The tools alone below are timed on clicks again.
      test_support::ToneFeeder ann_clicks(ann.runtime_dir(), CallDevice::microphone_feed, clicks);
      if (!ann_clicks.failure().empty()) throw std::runtime_error(ann_clicks.failure());
      ann.send(R"({"action":"hangup"})");
      auto idle = [](const json& e) { return !e.value("active", true) && !e.value("incoming", true); };
      ann.state_where(idle, 15s);
      bob.state_where(idle, 15s);
      std::printf("\nthe same on Ann's session with the audio tools alone, over %d s:\n",
                  tools_alone_seconds);
      print_tools_alone(ann, ann_mic, tools_alone_seconds);

      print_echo(sandbox, scratch.path());
    }

    bench_call::print_setup_figures(sandbox, ann, bob, ann_timeline, bob_timeline,
                                    options->calls);
    print_startup(ann, scratch.path(), ann_timeline);

    bob.send(R"({"action":"quit"})");
    bob.backend().wait_exit(10s);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_call: %s\n", e.what());
    return 1;
  }
}
