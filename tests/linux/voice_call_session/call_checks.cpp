#include "call_checks.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "support/continuity.hpp"
#include "support/spectrum.hpp"
#include "support/temp_dir.hpp"

namespace call_test {

namespace fs = std::filesystem;
using test_support::SinkRecorder;

// The text is captured by value, so the predicate stays valid after the argument is gone.
std::function<bool(const json&)> status_is(const std::string& status) {
  return [status](const json& e) { return e.value("status", "") == status; };
}
std::function<bool(const json&)> status_starts_with(const std::string& prefix) {
  return [prefix](const json& e) { return e.value("status", "").rfind(prefix, 0) == 0; };
}

std::size_t requests_seen(CallDevice& device, const std::string& route) {
  std::size_t n = 0;
  // Adds one per match, over the device's whole history and not just since the last call.
  for (const auto& e : device.events_seen("diagnostic")) n += e["route"] == route;
  return n;
}

// True once the device has reported at least `count` requests to `route`,
// counting those already read past while waiting for something else.
bool requested(CallDevice& device, const std::string& route, std::size_t count,
               std::chrono::milliseconds limit) {
  // One deadline covers all the waits; each gets only the time that is left, so many events cannot
  // stretch the limit.
  const auto deadline = Clock::now() + limit;
  while (requests_seen(device, route) < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A wait that fails or has no time left is followed by one more count, which decides the
    // result.
    if (left <= 0ms || !device.diagnostic(route, left)) return requests_seen(device, route) >= count;
  }
  return true;
}

// Every record in a device's diagnostics directory, by file name.
std::map<std::string, json> records_of(const CallDevice& device) {
  std::map<std::string, json> records;
  // A device that has written nothing may have no directory yet; that gives an empty map, not an
  // error.
  if (!fs::exists(device.diagnostics_dir())) return records;
  for (const auto& entry : fs::directory_iterator(device.diagnostics_dir()))
    records[entry.path().filename()] = json::parse(test_support::read_file(entry.path()));
  return records;
}

// The call identifier of the only call a device recorded.
std::string only_call_id(const std::map<std::string, json>& records) {
  std::string id;
  for (const auto& [name, record] : records) {
    // Records A, A give A, while A, B give this text, which then shows up in the caller's failed
    // comparison. No records give an empty identifier.
    if (!id.empty() && record.value("call_id", "") != id) return "(more than one call)";
    id = record.value("call_id", "");
  }
  return id;
}

void expect_ended_by_service(std::map<std::string, json>& records, const std::string& id,
                             const std::string& state, const std::string& reason) {
  // Stops here if the result record is missing, because operator[] below would insert an empty
  // one.
  ASSERT_TRUE(records.count(id + "-result.json")) << "no result record";
  EXPECT_EQ(records[id + "-result.json"]["state"], state);
  EXPECT_EQ(records[id + "-result.json"]["reason"], reason);
  // A missing exit record is inserted as null here and fails on exit_kind; the error check alone
  // would pass for it.
  EXPECT_EQ(records[id + "-exit.json"]["exit_kind"], "server_terminal");
  EXPECT_EQ(records[id + "-exit.json"]["error"], nullptr);
  EXPECT_TRUE(records.count(id + ".json")) << "no counters record";
}

// Measures one second of the speaker's recording, waiting until it has been recorded in full. A
// timeout is reported as a failure but does not stop the caller.
Window window_at(test_support::SinkRecorder& speaker, std::size_t from) {
  EXPECT_TRUE(speaker.wait_for_samples(from + second, 30s)) << "the speaker stopped recording";
  auto samples = speaker.samples(from, second);
  Window w;
  // Nothing recorded gives the default Window and avoids dividing by zero.
  if (samples.empty()) return w;
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  w.rms = std::sqrt(sum / samples.size());
  w.hz = test_support::dominant_frequency(samples);
  // The peak comes from the raw 16-bit samples, so silence can be judged in whole steps.
  for (auto s : speaker.raw_samples(from, second)) w.peak = std::max(w.peak, std::abs(int(s)));
  return w;
}

namespace {

// A loaded machine stalls now and then, and every PipeWire client, the test's
// own tone and recorder too, clicks once then: a few times a minute at worst.
// A playback path that clicks by itself does so dozens of times a minute. A
// stretch may hold 30 a minute and one more: one stall can cost two clicks
// (the microphone's and the speaker's) in the shortest stretch heard (2 s),
// while 60 a minute fails every stretch of 4 s.
constexpr double most_clicks_per_minute = 30;

std::string click_times(const test_support::Continuity& heard) {
  std::string text;
  for (std::size_t at : heard.event_samples) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%s%.3f s", text.empty() ? "" : ", ",
                  static_cast<double>(at) / second);
    text += entry;
  }
  return text;
}

}  // namespace

void expect_hears(CallDevice& listener, const CallDevice& talker, std::size_t from, int seconds) {
  for (int i = 0; i < seconds; ++i) {
    SCOPED_TRACE(listener.name() + " hearing " + talker.name() + ", second " + std::to_string(i));
    Window w = window_at(listener.speaker(), from + i * second);
    EXPECT_NEAR(w.hz, talker.tone_hz(), test_support::heard_tone_tolerance_hz);
    // Sent at 0.35 RMS; a busy machine may drop a few frames of playback.
    EXPECT_GT(w.rms, 0.1);
  }
  if (!test_support::continuity_is_judged) return;
  // Over the whole stretch, which the windows above found full of the tone.
  // Both tones jump in phase where a chunk of 5, 10 or 20 ms is lost or
  // repeated (neither fits whole periods into those).
  const auto heard = test_support::measure_continuity(
      listener.speaker().samples(from, static_cast<std::size_t>(seconds) * second),
      talker.tone_hz());
  const double per_minute = static_cast<double>(heard.events()) * 60 / seconds;
  // Printed whatever the outcome: a slow drift upwards shows in the logs
  // long before it fails a run.
  std::printf("[ clicks   ] %s heard %s: %zu in %d s (%.0f per minute)\n", listener.name().c_str(),
              talker.name().c_str(), heard.events(), seconds, per_minute);
  const auto allowed = static_cast<std::size_t>(most_clicks_per_minute * seconds / 60) + 1;
  EXPECT_LE(heard.events(), allowed)
      << listener.name() << " heard " << talker.name() << " click " << heard.events()
      << " times in " << seconds << " s: " << per_minute << " clicks per minute ("
      << heard.tone_seconds << " s of the tone examined; at " << click_times(heard) << ")";
}

// Nothing louder than a few 16-bit steps. A fresh Opus decoder plays its
// first frame of digital silence at two (so the first second of a call that
// starts muted may hold that frame when its audio comes late); a talker's
// voice leaking through would be thousands.
constexpr int silence_peak_steps = 4;

void expect_silence(CallDevice& listener, std::size_t from, int seconds) {
  for (int i = 0; i < seconds; ++i) {
    SCOPED_TRACE(listener.name() + " hearing silence, second " + std::to_string(i));
    EXPECT_LE(window_at(listener.speaker(), from + i * second).peak, silence_peak_steps);
  }
}

testing::AssertionResult runs_no_audio_tool(CallDevice& device) {
  std::string found;
  for (const auto& child : device.children())
    if (child.name == "arecord" || child.name == "aplay")
      found += " " + child.name + " (pid " + std::to_string(child.pid) + ")";
  if (found.empty()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << device.name() << " runs" << found;
}

namespace {

// The back end's call streams that the device's session lists; none when the
// session cannot be asked.
std::optional<std::vector<std::string>> listed_call_streams(const CallDevice& device) {
  auto nodes =
      test_support::run_in_session(device.runtime_dir(), {"/usr/bin/pw-cli", "ls", "Node"});
  if (!nodes) return std::nullopt;
  std::vector<std::string> found;
  for (const char* name : {"quorbit-capture", "quorbit-playback"})
    if (nodes->find("node.name = \"" + std::string(name) + "\"") != std::string::npos)
      found.push_back(name);
  return found;
}

}  // namespace

testing::AssertionResult call_streams_listed(CallDevice& device, bool listed,
                                             std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto streams = listed_call_streams(device);
    if (streams && streams->size() == (listed ? 2u : 0u)) return testing::AssertionSuccess();
    if (Clock::now() > deadline) {
      auto failure = testing::AssertionFailure() << device.name() << "'s session ";
      if (!streams) return failure << "could not be asked for its nodes";
      failure << "lists";
      if (streams->empty()) failure << " no call stream";
      for (const auto& name : *streams) failure << " " << name;
      return failure;
    }
    std::this_thread::sleep_for(100ms);
  }
}

testing::AssertionResult no_call_audio_left(CallDevice& device) {
  if (auto tools = runs_no_audio_tool(device); !tools) return tools;
  return call_streams_listed(device, false);
}

Footprint footprint_of(CallDevice& device) {
  return Footprint{device.thread_count().value_or(0), device.open_fd_count().value_or(0)};
}

void expect_settles_at(CallDevice& device, const Footprint& expected,
                       std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  Footprint now = footprint_of(device);
  while (!(now == expected) && Clock::now() < deadline) {
    std::this_thread::sleep_for(200ms);
    now = footprint_of(device);
  }
  EXPECT_EQ(now.threads, expected.threads) << device.name();
  EXPECT_EQ(now.fds, expected.fds) << device.name();
}

namespace {

// The inodes of the UDP sockets in the network namespace of process `proc`.
std::set<std::string> udp_socket_inodes(const fs::path& proc) {
  std::set<std::string> inodes;
  for (const char* table : {"net/udp", "net/udp6"}) {
    std::ifstream lines(proc / table);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i <= 9 && fields >> field; ++i)
        if (i == 9) inodes.insert(field);
    }
  }
  return inodes;
}

}  // namespace

ConnectionTraces connection_traces(CallDevice& device) {
  ConnectionTraces traces;
  auto pid = device.backend_pid();
  if (!pid) return traces;
  const fs::path proc = "/proc/" + std::to_string(*pid);
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    std::string name;
    try {
      name = test_support::read_file(task.path() / "comm");
    } catch (const std::exception&) {
      continue;  // the thread ended meanwhile
    }
    traces.stack_threads += name.rfind("call-net", 0) == 0;
  }
  const auto udp = udp_socket_inodes(proc);
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    std::error_code unreadable;
    const std::string target = fs::read_symlink(fd.path(), unreadable).string();
    if (target.rfind("socket:[", 0) != 0) continue;
    const std::string inode = target.substr(8, target.size() - 9);
    ++(udp.contains(inode) ? traces.udp_sockets : traces.other_sockets);
  }
  return traces;
}

void TwoDevices::SetUp() {
  if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root (run inside in-netns.sh --user)";
  sandbox_.emplace(QUORBIT_SIGNALING_REF);
  ann_.emplace(*sandbox_, "Ann", ann_audio());
  bob_.emplace(*sandbox_, "Bob", bob_audio());
  ASSERT_TRUE(ann_->ready_and_online());
  ASSERT_TRUE(bob_->ready_and_online());
  ASSERT_TRUE(test_support::pair_devices(*sandbox_, *ann_, *bob_));
}

void TwoDevices::call_bob() { ann_->send(json{{"action", "call"}, {"peer", bob_->id()}}); }

// Places the call and waits for both sides to show it. While it rings, Ann's side is already
// active but Bob's is not, as he has yet to answer.
void TwoDevices::ring_bob() {
  call_bob();
  auto ringing = bob_->state_where([](const json& e) { return e["incoming"] == true; }, 60s);
  ASSERT_TRUE(ringing) << "Bob's device never rang";
  EXPECT_EQ((*ringing)["status"], incoming_status);
  EXPECT_EQ((*ringing)["caller"], ann_->id());
  EXPECT_EQ((*ringing)["active"], false);
  auto ringback = ann_->state_where(status_is("Ringing"));
  ASSERT_TRUE(ringback) << "Ann was never shown Ringing";
  EXPECT_EQ((*ringback)["active"], true);
  EXPECT_EQ((*ringback)["caller"], bob_->id());
}

void TwoDevices::connect() {
  // A fatal failure inside ring_bob only returns from there; the macro makes connect stop too and
  // not answer a call that never rang.
  ASSERT_NO_FATAL_FAILURE(ring_bob());
  bob_->send(R"({"action":"answer"})");
  for (CallDevice* d : {&*ann_, &*bob_}) {
    auto connected = d->state_where(status_is("Connected"), 60s);
    ASSERT_TRUE(connected) << d->name() << " never connected";
    EXPECT_EQ((*connected)["active"], true);
    EXPECT_EQ((*connected)["incoming"], false);
    // The caller field names the other party on both sides, also for Ann, who placed the call.
    EXPECT_EQ((*connected)["caller"], d == &*ann_ ? bob_->id() : ann_->id());
  }
}

// The argument is the total number of hangup requests Bob should have made so far, as requested
// counts from the start: pass 2 after a second call.
void TwoDevices::expect_bob_saw_hangup(std::size_t call) {
  auto ended = bob_->state_where(status_is("ended: hangup"), 30s);
  ASSERT_TRUE(ended) << "Bob's call did not end";
  EXPECT_EQ((*ended)["active"], false);
  EXPECT_TRUE(requested(*bob_, "/v2/hangup", call)) << "Bob did not hang up at the service";
}

}  // namespace call_test
