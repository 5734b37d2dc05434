// bench_call_soak [CALLS]   (default 200; inside tests/support/in-netns.sh --user)
//
// Ann places CALLS short calls to Bob, one after the other: Bob answers, both
// are Connected, a second of audio, Ann hangs up, both are idle again. Every
// step has a deadline, so a lost or stuck call is counted, not waited for.
// After each call it reads both back ends' threads, open descriptors, child
// processes and resident memory from /proc; at the end it prints the figures
// from the tenth call on, then scans both devices' data directories and
// event streams for their key (as the keyring holds it) and for audio, and
// checks that every file and directory they made is private.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "platform/process.hpp"
#include "support/call_device.hpp"
#include "voice_identity/base64.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json;
using test_support::CallDevice;
using test_support::CallSandbox;
using namespace std::chrono_literals;

struct Sample {
  std::size_t threads = 0, fds = 0, children = 0;
  long rss_kib = 0;
};

long rss_kib(pid_t pid) {
  const auto status = test_support::read_proc_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return 0;
  const auto at = status->find("VmRSS:");
  return at == std::string::npos ? 0 : std::atol(status->c_str() + at + 6);
}

Sample sample(CallDevice& d) {
  Sample s;
  s.threads = d.thread_count().value_or(0);
  s.fds = d.open_fd_count().value_or(0);
  s.children = d.children().size();
  if (auto pid = d.backend_pid()) s.rss_kib = rss_kib(*pid);
  return s;
}

// The floor over a second after a call: right after it the streaming threads
// and sockets of the connection are still being released, and a sample there
// shows the tear-down, not what stays.
Sample settled_sample(CallDevice& d) {
  Sample low = sample(d);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(100ms);
    const Sample s = sample(d);
    if (s.threads + s.fds < low.threads + low.fds) low = s;
  }
  return low;
}

auto status_is(std::string status) {
  return [status](const json& e) { return e.value("status", "") == status; };
}
bool idle(const json& e) { return !e.value("active", true) && !e.value("incoming", true); }

// One call; empty when it went as it should, else what went wrong.
std::string one_call(CallDevice& ann, CallDevice& bob) {
  ann.send(json{{"action", "call"}, {"peer", bob.id()}});
  if (!bob.state_where([](const json& e) { return e.value("incoming", false); }, 30s))
    return "Bob never rang";
  bob.send(R"({"action":"answer"})");
  if (!bob.state_where(status_is("Connected"), 30s)) return "Bob never connected";
  if (!ann.state_where(status_is("Connected"), 30s)) return "Ann never connected";
  std::this_thread::sleep_for(1s);
  ann.send(R"({"action":"hangup"})");
  if (!ann.state_where(idle, 15s)) return "Ann's call did not end";
  if (!bob.state_where(idle, 15s)) return "Bob's call did not end";
  // The audio tools go with the call.
  for (int i = 0; i < 50 && (!ann.children().empty() || !bob.children().empty()); ++i)
    std::this_thread::sleep_for(100ms);
  if (!ann.children().empty() || !bob.children().empty()) return "audio tools left after the call";
  return "";
}

// Every occurrence of `needle` in `haystack`.
bool holds(const std::string& haystack, const std::string& needle) {
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The device's key seed, as its keyring holds it (base64 text).
std::string keyring_seed(CallDevice& d) {
  auto child = platform::Child::spawn(
      {"/bin/sh", test_support::with_keyring_script().string(), "/usr/bin/secret-tool", "lookup",
       "application", "net.quorbit.voice", "installation", d.id()},
      platform::Stream::null, platform::Stream::pipe, platform::Stream::null,
      test_support::backend_env(d.home()));
  if (!child) return "";
  std::string out;
  char chunk[512];
  for (ssize_t n; (n = ::read(child->output().get(), chunk, sizeof chunk)) > 0;)
    out.append(chunk, static_cast<std::size_t>(n));
  (void)child->wait();
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// What a scan of one device found wrong; empty when nothing.
std::vector<std::string> scan(CallDevice& d, const std::vector<std::string>& event_lines) {
  std::vector<std::string> found;
  const std::string seed_text = keyring_seed(d);
  if (seed_text.empty()) return {d.name() + ": could not read the key from the keyring"};
  auto decoded = voice_identity::base64_decode(seed_text);
  if (!decoded) return {d.name() + ": the keyring's key is not base64"};
  const std::string seed(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  const std::vector<std::string> forms{seed_text, seed, hex(seed)};
  auto check_text = [&](const std::string& where, const std::string& text) {
    for (const auto& form : forms)
      if (holds(text, form)) found.push_back(d.name() + ": key material in " + where);
    for (const char* magic : {"RIFF", "OggS", "OpusHead"})
      if (holds(text, magic)) found.push_back(d.name() + ": audio (" + magic + ") in " + where);
  };
  std::string events;
  for (const auto& line : event_lines) events += line + "\n";
  check_text("its standard output", events);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(d.data_dir(), ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    const unsigned mode = st.st_mode & 07777;
    const bool dir = S_ISDIR(st.st_mode);
    if (mode != (dir ? 0700u : 0600u)) {
      char text[16];
      std::snprintf(text, sizeof text, "%o", mode);
      found.push_back(d.name() + ": " + it->path().string() + " has mode " + text);
    }
    if (dir) continue;
    if (st.st_size > 64 * 1024)
      found.push_back(d.name() + ": " + it->path().string() + " is " + std::to_string(st.st_size) +
                      " bytes, more than any record should be");
    check_text(it->path().string(), test_support::read_file(it->path()));
  }
  return found;
}

void print_sample(const char* who, int call, const Sample& s) {
  std::printf("  call %3d  %-3s threads %3zu  fds %3zu  children %zu  rss %6ld KiB\n", call, who,
              s.threads, s.fds, s.children, s.rss_kib);
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  if (calls < 11) {
    std::fprintf(stderr, "usage: bench_call_soak [CALLS >= 11]\n");
    return 2;
  }
  try {
    CallSandbox sandbox(QUORBIT_SIGNALING_REF);
    CallDevice ann(sandbox, "Ann", 440);
    CallDevice bob(sandbox, "Bob", 880);
    if (auto paired = test_support::pair_devices(sandbox, ann, bob); !paired) {
      std::fprintf(stderr, "soak: %s\n", paired.message());
      return 1;
    }
    std::printf("soak: %d calls, Ann to Bob, each about one second long\n", calls);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::pair<Sample, Sample>> samples;
    int failed = 0;
    for (int call = 1; call <= calls; ++call) {
      const std::string why = one_call(ann, bob);
      if (!why.empty()) {
        ++failed;
        std::printf("  call %3d  FAILED: %s\n", call, why.c_str());
        ann.send(R"({"action":"hangup"})");
        bob.send(R"({"action":"hangup"})");
        ann.state_where(idle, 20s);
        bob.state_where(idle, 20s);
      }
      samples.emplace_back(settled_sample(ann), settled_sample(bob));
      if (call == 1 || call == 10 || call % 25 == 0 || call == calls) {
        print_sample("Ann", call, samples.back().first);
        print_sample("Bob", call, samples.back().second);
        std::fflush(stdout);
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("\nsoak: %d calls in %.0f s (%.1f s each), %d lost or stuck\n", calls, seconds,
                seconds / calls, failed);
    bool flat = true;
    for (int side = 0; side < 2; ++side) {
      const char* who = side ? "Bob" : "Ann";
      auto of = [&](int call) { return side ? samples[call - 1].second : samples[call - 1].first; };
      // Threads and descriptors come and go with GLib's idle pools: flat
      // means the last ten calls never rise above calls 10 to 20.
      auto max_over = [&](int from, int to, auto field) {
        std::size_t m = 0;
        for (int call = from; call <= to; ++call) m = std::max(m, field(of(call)));
        return m;
      };
      auto threads = [](const Sample& s) { return s.threads; };
      auto fds = [](const Sample& s) { return s.fds; };
      auto children = [](const Sample& s) { return s.children; };
      const int early_end = std::min(20, calls);
      const std::size_t early_threads = max_over(10, early_end, threads);
      const std::size_t late_threads = max_over(calls - 9, calls, threads);
      const std::size_t early_fds = max_over(10, early_end, fds);
      const std::size_t late_fds = max_over(calls - 9, calls, fds);
      const std::size_t max_children = max_over(10, calls, children);
      const Sample tenth = of(10), last = of(calls);
      const double rss_growth = static_cast<double>(last.rss_kib - tenth.rss_kib);
      std::printf("  %s  threads max %zu in calls 10-%d, %zu in the last ten; fds max %zu, then %zu; "
                  "children max %zu; rss %ld KiB at call 10, %ld KiB at call %d (%+.1f KiB per call)\n",
                  who, early_threads, early_end, late_threads, early_fds, late_fds, max_children,
                  tenth.rss_kib, last.rss_kib, calls, rss_growth / (calls - 10));
      if (late_threads > early_threads || late_fds > early_fds || max_children != 0 ||
          rss_growth > 0.1 * static_cast<double>(tenth.rss_kib))
        flat = false;
    }

    // What they left behind.
    const auto ann_lines = ann.backend().lines();
    const auto bob_lines = bob.backend().lines();
    ann.send(R"({"action":"quit"})");
    bob.send(R"({"action":"quit"})");
    ann.backend().wait_exit(10s);
    bob.backend().wait_exit(10s);
    auto found = scan(ann, ann_lines);
    for (auto& f : scan(bob, bob_lines)) found.push_back(std::move(f));
    std::printf("\nscan of both data directories and event streams (%zu + %zu lines): %s\n",
                ann_lines.size(), bob_lines.size(), found.empty() ? "nothing found" : "FOUND:");
    for (const auto& f : found) std::printf("  %s\n", f.c_str());
    std::printf("soak: %s\n", failed == 0 && flat && found.empty() ? "passed" : "FAILED");
    return failed == 0 && flat && found.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    return 1;
  }
}
