#include "setup_figures.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/json.hpp"

namespace bench_call {

namespace {

namespace fs = std::filesystem;
using platform::json;
using test_support::CallDevice;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A user takes a moment to answer; the callee's side may use it.
constexpr auto ring_before_answer = 1s;
// After a call has ended on both sides, before the next one starts.
constexpr auto between_calls = 2s;
// The back ends poll every 600 ms and publish their state every 250 ms: a
// call placed at a fixed distance from the last one would meet those clocks
// at the same phase every time. A random extra wait before each call (over
// their common period) and before each answer (over a poll interval) lets
// the figures stand for any moment a user acts. Seeded, so that runs meet
// the same waits.
constexpr int phase_spread_ms = 3000;
constexpr int answer_spread_ms = 600;
constexpr unsigned phase_seed = 22;
constexpr auto step_limit = 30s;
// Well past the 65 s connection limit: the figure says which ended it.
constexpr auto failing_call_limit = 90s;
constexpr int ann = 0, bob = 1;
constexpr double none = NAN;

std::int64_t ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double ms_between(Clock::time_point from, std::optional<Clock::time_point> to) {
  if (!to) return none;
  return std::chrono::duration<double, std::milli>(*to - from).count();
}

double ms_between(Clock::time_point from, std::optional<std::int64_t> to_ns) {
  if (!to_ns) return none;
  return static_cast<double>(*to_ns - ns(from)) / 1e6;
}

bool is_state(const json& e) { return e.value("event", "") == "state"; }

// Both back ends' event lines, each stamped when it was read. Lines are read
// as they come from both streams in turn, so a stamp is at most a few
// milliseconds late.
class Streams {
 public:
  Streams(CallDevice& a, CallDevice& b) : devices_{&a, &b} {}

  // Reads until `done` holds, or `limit` has passed (false then).
  bool read_until(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      for (int side : {ann, bob}) {
        while (auto line = devices_[side]->backend().next_line(1ms)) {
          json event = json::parse(*line, nullptr, false);
          if (event.is_object()) seen_[side].push_back({Clock::now(), std::move(event)});
        }
      }
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
    }
  }
  void read_for(Clock::duration time) {
    const auto until = Clock::now() + time;
    read_until([&] { return Clock::now() >= until; }, time + 1s);
  }

  // When `side` first showed an event matching `match` at or after `from`.
  std::optional<Clock::time_point> first(int side, Clock::time_point from,
                                         const std::function<bool(const json&)>& match) const {
    for (const auto& [at, event] : seen_[side])
      if (at >= from && match(event)) return at;
    return std::nullopt;
  }
  std::optional<json> first_event(int side, Clock::time_point from,
                                  const std::function<bool(const json&)>& match) const {
    for (const auto& [at, event] : seen_[side])
      if (at >= from && match(event)) return event;
    return std::nullopt;
  }

 private:
  struct Arrival {
    Clock::time_point at;
    json event;
  };
  CallDevice* devices_[2];
  std::vector<Arrival> seen_[2];
};

std::function<bool(const json&)> state(std::function<bool(const json&)> match) {
  return [match](const json& e) { return is_state(e) && match(e); };
}
std::function<bool(const json&)> answered(const std::string& route) {
  return [route](const json& e) {
    return e.value("event", "") == "diagnostic" && e.value("route", "") == route;
  };
}
const auto incoming = state([](const json& e) { return e.value("incoming", false); });
const auto connected = state([](const json& e) { return e.value("status", "") == "Connected"; });
const auto idle = state([](const json& e) {
  return !e.value("active", true) && !e.value("incoming", true);
});
const auto ready_online = state([](const json& e) {
  return e.value("ready", false) && e.value("online", false);
});

// One call's figures in milliseconds, NaN for a step not seen. From the Call
// command: the first three; from the Answer command: the rest, [ann] and [bob];
// and ICE's own share on Ann's side, from her applying Bob's answer.
struct CallTimes {
  double call_answered = none, ann_gathered = none, rings = none;
  double bob_gathered = none, answer_answered = none, answer_applied = none;
  double ice[2] = {none, none}, secured[2] = {none, none}, audio[2] = {none, none},
         shown[2] = {none, none};
  double applied_to_ice = none;
};

std::mt19937 phases(phase_seed);

Clock::duration spread(int ms) {
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, ms - 1)(phases));
}

struct Timelines {
  fs::path file[2];
};

struct Moments {
  std::optional<Clock::time_point> call, rang, answer;
};

// Ann calls, Bob rings and answers after a moment.
Moments call_and_answer(Streams& streams, CallDevice& a, CallDevice& b) {
  Moments m;
  m.call = Clock::now();
  a.send(json{{"action", "call"}, {"peer", b.id()}});
  if (!streams.read_until([&] { return streams.first(bob, *m.call, incoming).has_value(); },
                          step_limit))
    throw std::runtime_error("Bob never rang");
  m.rang = streams.first(bob, *m.call, incoming);
  streams.read_for(ring_before_answer + spread(answer_spread_ms));
  m.answer = Clock::now();
  b.send(R"({"action":"answer"})");
  return m;
}

void hang_up_and_settle(Streams& streams, CallDevice& a) {
  const auto at = Clock::now();
  a.send(R"({"action":"hangup"})");
  if (!streams.read_until(
          [&] { return streams.first(ann, at, idle) && streams.first(bob, at, idle); }, step_limit))
    throw std::runtime_error("a call did not end on both sides after the hang-up");
  streams.read_for(between_calls + spread(phase_spread_ms));
}

CallTimes one_call(Streams& streams, CallDevice& a, CallDevice& b, const Timelines& timelines) {
  const Moments m = call_and_answer(streams, a, b);
  if (!streams.read_until(
          [&] { return streams.first(ann, *m.answer, connected) && streams.first(bob, *m.answer, connected); },
          step_limit))
    throw std::runtime_error("the call was not shown connected on both sides");
  CallTimes t;
  t.call_answered = ms_between(*m.call, streams.first(ann, *m.call, answered("/v2/call")));
  t.rings = ms_between(*m.call, m.rang);
  t.ann_gathered = ms_between(*m.call, moment_after(timelines.file[ann], "gathered", ns(*m.call)));
  t.bob_gathered = ms_between(*m.answer, moment_after(timelines.file[bob], "gathered", ns(*m.call)));
  t.answer_answered = ms_between(*m.answer, streams.first(bob, *m.answer, answered("/v2/answer")));
  t.answer_applied =
      ms_between(*m.answer, moment_after(timelines.file[ann], "remote-description-set", ns(*m.call)));
  for (int side : {ann, bob}) {
    const fs::path& file = timelines.file[side];
    t.ice[side] = ms_between(*m.answer, moment_after(file, "ice-connected", ns(*m.call)));
    t.secured[side] = ms_between(*m.answer, moment_after(file, "connected", ns(*m.call)));
    t.audio[side] = ms_between(*m.answer, moment_after(file, "audio-started", ns(*m.call)));
    t.shown[side] = ms_between(*m.answer, streams.first(side, *m.answer, connected));
  }
  t.applied_to_ice = t.ice[ann] - t.answer_applied;
  hang_up_and_settle(streams, a);
  return t;
}

std::string figure(double ms) {
  if (std::isnan(ms)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", ms);
  return text;
}

struct Row {
  const char* name;
  std::function<double(const CallTimes&)> of;
};

void print_table(const CallTimes& first, const std::vector<CallTimes>& rest) {
  const std::vector<Row> rows{
      {"Call -> \"/v2/call\" answered", [](const CallTimes& t) { return t.call_answered; }},
      {"Call -> Ann's candidates gathered", [](const CallTimes& t) { return t.ann_gathered; }},
      {"Call -> Bob shows the incoming call", [](const CallTimes& t) { return t.rings; }},
      {"Answer -> Bob's candidates gathered", [](const CallTimes& t) { return t.bob_gathered; }},
      {"Answer -> \"/v2/answer\" answered", [](const CallTimes& t) { return t.answer_answered; }},
      {"Answer -> Ann applies the answer", [](const CallTimes& t) { return t.answer_applied; }},
      {"  Ann: answer applied -> ICE connected", [](const CallTimes& t) { return t.applied_to_ice; }},
      {"Answer -> ICE connected, Ann", [](const CallTimes& t) { return t.ice[ann]; }},
      {"Answer -> ICE connected, Bob", [](const CallTimes& t) { return t.ice[bob]; }},
      {"Answer -> DTLS connected, Ann", [](const CallTimes& t) { return t.secured[ann]; }},
      {"Answer -> DTLS connected, Bob", [](const CallTimes& t) { return t.secured[bob]; }},
      {"Answer -> audio engine started, Ann", [](const CallTimes& t) { return t.audio[ann]; }},
      {"Answer -> audio engine started, Bob", [](const CallTimes& t) { return t.audio[bob]; }},
      {"Answer -> \"Connected\" shown, Ann", [](const CallTimes& t) { return t.shown[ann]; }},
      {"Answer -> \"Connected\" shown, Bob", [](const CallTimes& t) { return t.shown[bob]; }},
  };
  std::printf("  %-40s %8s %8s %8s   (ms; median and max over %zu calls)\n", "", "first",
              "median", "max", rest.size());
  for (const Row& row : rows) {
    std::vector<double> values;
    for (const CallTimes& t : rest)
      if (double v = row.of(t); !std::isnan(v)) values.push_back(v);
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n == 0 ? none : (values[(n - 1) / 2] + values[n / 2]) / 2;
    const double max = values.empty() ? none : values.back();
    std::printf("  %-40s %8s %8s %8s%s\n", row.name, figure(row.of(first)).c_str(),
                figure(median).c_str(), figure(max).c_str(),
                values.size() < rest.size() ? "   (not seen in every call)" : "");
  }
}

void print_call(int number, const CallTimes& t) {
  std::printf("  call %2d: rings %5s, answer -> Connected Ann %5s, Bob %5s ms\n", number,
              figure(t.rings).c_str(), figure(t.shown[ann]).c_str(), figure(t.shown[bob]).c_str());
}

// A call whose every candidate pair is dead: how long after the answer each
// side ends it, and with what.
void print_failing_call(test_support::CallSandbox& sandbox, Streams& streams, CallDevice& a,
                        CallDevice& b) {
  sandbox.service().misbehave(
      {{"route", "/v2/poll"}, {"times", 0}, {"unreachable_candidates", true}});
  const Moments m = call_and_answer(streams, a, b);
  const bool ended = streams.read_until(
      [&] { return streams.first(ann, *m.answer, idle) && streams.first(bob, *m.answer, idle); },
      failing_call_limit);
  sandbox.service().expect_ok({{"op", "clear"}});
  std::printf("\n  a call whose ICE cannot succeed (every candidate's port rewritten by the "
              "service):\n");
  for (int side : {ann, bob}) {
    const auto end = streams.first(side, *m.answer, idle);
    const auto event = streams.first_event(side, *m.answer, idle);
    std::printf("    Answer -> %s's call ended: %s ms, \"%s\"\n", side == ann ? "Ann" : "Bob",
                figure(ms_between(*m.answer, end)).c_str(),
                event ? event->value("status", "").c_str() : "(still running)");
  }
  if (!ended) {
    a.send(R"({"action":"hangup"})");
    b.send(R"({"action":"hangup"})");
  }
  streams.read_for(between_calls);
}

}  // namespace

fs::path timeline_file(const fs::path& scratch, const std::string& name) {
  return scratch / (name + "-timeline.txt");
}

std::vector<std::string> timeline_env(const fs::path& file) {
  return {"QUORBIT_TIMELINE_FILE=" + file.string()};
}

std::optional<std::int64_t> moment_after(const fs::path& file, const std::string& moment,
                                         std::int64_t after_ns) {
  std::ifstream in(file);
  std::int64_t at = 0;
  for (std::string name; in >> at >> name;)
    if (name == moment && at >= after_ns) return at;
  return std::nullopt;
}

void print_setup_figures(test_support::CallSandbox& sandbox, CallDevice& a, CallDevice& b,
                         const fs::path& ann_timeline, const fs::path& bob_timeline, int calls) {
  a.restart_backend();
  b.restart_backend();
  Streams streams(a, b);
  // As soon as both are ready: the first call comes as early as a user's could.
  if (!streams.read_until([&] {
        return streams.first(ann, {}, ready_online) && streams.first(bob, {}, ready_online);
      }, 60s))
    throw std::runtime_error("the restarted back ends never became ready and online");
  const Timelines timelines{{ann_timeline, bob_timeline}};

  std::printf("\ncall set-up, Ann calls Bob, who answers %.1f-%.1f s after his device rings; "
              "%d calls after the first,\n  %.0f-%.0f s apart (random waits, seed %u):\n",
              std::chrono::duration<double>(ring_before_answer).count(),
              std::chrono::duration<double>(ring_before_answer).count() + answer_spread_ms / 1000.0,
              calls, std::chrono::duration<double>(between_calls).count(),
              std::chrono::duration<double>(between_calls).count() + phase_spread_ms / 1000.0,
              phase_seed);
  const CallTimes first = one_call(streams, a, b, timelines);
  print_call(1, first);
  std::vector<CallTimes> rest;
  for (int i = 0; i < calls; ++i) {
    rest.push_back(one_call(streams, a, b, timelines));
    print_call(i + 2, rest.back());
  }
  std::printf("\n");
  print_table(first, rest);
  print_failing_call(sandbox, streams, a, b);
}

}  // namespace bench_call
