// quorbit-demo REPORT_DIR
//
// One whole story between two devices on this machine, Ann and Bob, each a
// real back end with its own home, keyring and PipeWire session (a virtual
// microphone carrying a tone of its own, a speaker that is recorded), through
// the reference signaling service and a local STUN server: Ann invites Bob,
// Bob accepts, Ann calls, Bob's device rings and he answers, Ann mutes for a
// while, Bob hangs up. Run it inside tests/support/in-netns.sh --user
// (scripts/demo.sh does). Prints the timeline as it goes and leaves the
// report in REPORT_DIR; exits 1, saying why, when any step fails.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "platform/uuid.hpp"
#include "report.hpp"
#include "support/call_device.hpp"
#include "support/network/turn_relay.hpp"
#include "support/wav_file.hpp"
#include "timeline.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json;
using test_support::CallDevice;
using test_support::CallSandbox;
using namespace std::chrono_literals;

// The two tones lie 440 Hz apart, far beyond the 15 Hz tolerance of the checks in run, so a device
// that heard its own voice instead of the other's would fail them.
constexpr double ann_hz = 440;
constexpr double bob_hz = 880;
constexpr auto ringing = 2500ms;
// Spent once before the mute and once after it. The checks look at windows from 1.5 s before the
// mute and up to 2.5 s after the unmute, so anything under 2.5 s would leave them without a full
// stretch of speech.
constexpr auto talking = 4s;
// Keep this in whole seconds: run takes muted_for.count() as a number of seconds, and a value
// written in milliseconds would turn 4 into 4000 there.
constexpr auto muted_for = 4s;
// Skipped after "Connected" before clicks are counted: the other's tone
// is still on its way, and the ring tone may be fading out.
constexpr std::size_t tone_settles = demo::rate;  // 1 s of samples

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns a wait that timed out into a Failure carrying `what`, which leaves run at once and is
// printed by main.
json need(std::optional<json> event, const std::string& what) {
  if (!event) throw Failure(what);
  return *event;
}

// Holds its own copy of the text, so the matcher may outlive the argument. An event with no status
// reads as "" and does not match.
demo::Match status_is(const std::string& status) {
  return [status](const json& e) { return e.value("status", "") == status; };
}
// Also matches any error event, so that a refused request ends the wait straight away instead of
// running into the timeout; pair_result then tells the two apart.
demo::Match pair_reply(const std::string& action) {
  return [action](const json& e) {
    return (e.value("event", "") == "pair" && e.value("action", "") == action) ||
           e.value("event", "") == "error";
  };
}
// Keeps a reference to `other`, which must outlive the matcher. The type is checked before the
// lookup, so a state whose contacts are missing or not an object simply does not match.
demo::Match lists(const CallDevice& other) {
  return [&other](const json& e) {
    auto c = e.find("contacts");
    return c != e.end() && c->is_object() && c->contains(other.id());
  };
}

// Waits for the answer to a request the caller has already sent. Silence for 30 seconds and an
// error event both throw, so a normal return means the action was acknowledged; its result is null
// if the reply had none.
json pair_result(demo::Timeline& timeline, CallDevice& device, const std::string& action) {
  json reply = need(timeline.wait(device, pair_reply(action), 30s),
                    device.name() + " got no reply to \"" + action + "\"");
  if (reply.value("event", "") == "error")
    throw Failure(device.name() + "'s \"" + action + "\" failed: " + reply.value("message", ""));
  return reply.value("result", json());
}

// What one device heard from the moment the call was placed.
struct Heard {
  // Starts at call_placed, so its first element is that sample of the recording. The other fields
  // count from the recording's beginning and need call_placed taken off before they index this
  // vector, which is what seconds_since does.
  std::vector<std::int16_t> samples;
  std::size_t call_placed = 0;  // sample index in the whole recording
  // Where the other's tone plays: from "Connected" (and settled) to the
  // hang-up; sample indices in the whole recording.
  std::size_t tone_from = 0, tone_to = 0;
};

// An index before the origin gives 0, because the unsigned subtraction would wrap to a huge
// number. With the origin at 96000 and the index at 216000, 120000 samples at 48000 a second give
// 2.5.
double seconds_since(std::size_t index, std::size_t origin) {
  return index >= origin ? static_cast<double>(index - origin) / demo::rate : 0;
}

// The call's records: the counters record, waited for briefly (it is written
// as the call is torn down).
json counters_of(const CallDevice& device, const std::string& call_id) {
  const fs::path path = device.diagnostics_dir() / (call_id + ".json");
  // At most 50 naps of 100 ms, five seconds in all. A file that never appears gives null in the
  // figures and does not by itself fail the demo.
  for (int i = 0; i < 50 && !fs::exists(path); ++i) std::this_thread::sleep_for(100ms);
  if (!fs::exists(path)) return nullptr;
  return json::parse(test_support::read_file(path), nullptr, false).value("counters", json());
}

// `format` must consume exactly one double. Text beyond 63 characters is cut off.
std::string fmt(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Fails in two ways. A story step that does not happen throws, and no report is written, while the
// checks on the recordings add to `failures`, so the report is still completed before 1 is
// returned.
int run(const fs::path& report) {
  // What was heard is audio of the people at these devices: private, as the
  // back ends' own files are.
  ::umask(077);
  // Has to follow the umask, which strips group and other permissions from this directory and
  // everything created later.
  fs::create_directories(report);
  std::printf("Quorbit demo: two devices, Ann (a %.0f Hz tone in her microphone) and Bob (%.0f Hz)\n",
              ann_hz, bob_hz);
  // Shows the line before the slow set-up below even when stdout is a pipe or a file and therefore
  // buffered.
  std::fflush(stdout);

  // Declared before the relay and the devices that are built from it, so it is destroyed after
  // them. The timeline in turn holds pointers to both devices and must come after them.
  CallSandbox sandbox(QUORBIT_SIGNALING_REF);
  // A TURN relay beside the STUN server, configured as a release build would
  // be, with this run's own credential; on this one network the call still
  // goes direct.
  test_support::network::TurnRelay relay(sandbox.stun_host(), sandbox.certs(), "demo",
                                         platform::uuid_v4());
  const std::vector<std::string> relays = {"QUORBIT_TURN_SERVERS=" +
                                           relay.uris({"udp", "tcp", "tls"})};
  CallDevice ann(sandbox, "Ann", {.tone_hz = ann_hz}, relays);
  CallDevice bob(sandbox, "Bob", {.tone_hz = bob_hz}, relays);
  demo::Timeline timeline({&ann, &bob});
  timeline.step("the signaling service runs on " + sandbox.service().base_url() + ", STUN and a TURN relay on " +
                sandbox.stun_host() + "; both devices have an identity, enrolled there");
  timeline.note(ann, "identity    " + ann.id());
  timeline.note(bob, "identity    " + bob.id());

  // Both flags default to false, so a state that lacks either one does not count as ready.
  auto ready = [](const json& e) { return e.value("ready", false) && e.value("online", false); };
  // Waiting for one device reads the other's events too, and a current state counts, so Bob
  // becoming ready during Ann's wait is not missed by the next line.
  need(timeline.wait_state(ann, ready, 60s), "Ann never became ready and online");
  need(timeline.wait_state(bob, ready, 60s), "Bob never became ready and online");

  timeline.step("Ann creates an invitation");
  ann.send(json{{"action", "create"}, {"label", "Ann's laptop"}, {"name", "Ann"}});
  const std::string code =
      pair_result(timeline, ann, "create").value("invitation_id", "");
  // A missing invitation_id was read as "", so this catches both an absent and an empty code
  // before Bob is sent one.
  if (code.empty()) throw Failure("Ann's invitation has no code");

  timeline.step("Bob previews invitation " + code + ", then accepts it");
  bob.send(json{{"action", "preview"}, {"code", code}});
  // Only the absence of an error matters here; the previewed result is not used.
  pair_result(timeline, bob, "preview");
  bob.send(json{{"action", "accept"}, {"code", code}, {"name", "Bob"}, {"peer", ann.id()}});
  pair_result(timeline, bob, "accept");
  // Both sides must list each other before the call, since the accept reply comes from Bob's
  // device alone and says nothing about Ann's.
  need(timeline.wait_state(bob, lists(ann), 30s), "Bob's contacts never listed Ann");
  need(timeline.wait_state(ann, lists(bob), 30s), "Ann's contacts never listed Bob");

  timeline.step("Ann calls Bob");
  Heard ann_heard, bob_heard;
  // Both marks are taken before the call is sent, so what each speaker plays while the call rings
  // is part of what is saved.
  ann_heard.call_placed = ann.speaker().size();
  bob_heard.call_placed = bob.speaker().size();
  ann.send(json{{"action", "call"}, {"peer", bob.id()}});
  need(timeline.wait_state(bob, [](const json& e) { return e.value("incoming", false); }, 30s),
       "Bob's device never rang");
  // Lets time go by while still reading and printing both devices' events, which a plain sleep
  // would leave unread.
  timeline.pass(ringing);

  timeline.step("Bob answers");
  bob.send(json{{"action", "answer"}});
  const double answered = timeline.seconds();
  need(timeline.wait_state(bob, status_is("Connected"), 30s), "Bob's call never connected");
  const double bob_connected = timeline.seconds();
  bob_heard.tone_from = bob.speaker().size() + tone_settles;
  need(timeline.wait_state(ann, status_is("Connected"), 30s), "Ann's call never connected");
  // Ann's wait begins only once Bob's has ended, so this time is never earlier than bob_connected,
  // even if she connected first.
  const double ann_connected = timeline.seconds();
  ann_heard.tone_from = ann.speaker().size() + tone_settles;
  timeline.pass(talking);

  timeline.step("Ann mutes her microphone");
  // Marked on Bob's recording, because that is where the silence shows. It is the moment the
  // command is sent, not the moment the tone stops, so the checks leave a margin after it.
  const std::size_t muted_at = bob.speaker().size();
  ann.send(json{{"action", "mute"}, {"muted", true}});
  timeline.pass(muted_for);
  timeline.step("Ann unmutes");
  const std::size_t unmuted_at = bob.speaker().size();
  ann.send(json{{"action", "mute"}, {"muted", false}});
  timeline.pass(talking);

  timeline.step("Bob hangs up");
  // Both ends are marked before the hang-up is sent, so the click count stops while the tones
  // should still be playing.
  const std::size_t ann_hung_up_at = ann.speaker().size();
  ann_heard.tone_to = ann_hung_up_at;
  bob_heard.tone_to = bob.speaker().size();
  bob.send(json{{"action", "hangup"}});
  const json bob_final = need(timeline.wait_state(bob, status_is("Ended"), 15s),
                              "Bob's call did not end with \"Ended\"");
  // Ann may finish with any status as long as the call is no longer active; the status she got
  // goes into the figures. A state without `active` counts as still active.
  const json ann_final = need(
      timeline.wait_state(ann, [](const json& e) { return !e.value("active", true); }, 15s),
      "Ann's call did not end");
  timeline.pass(1s);
  timeline.step("the call is over; both devices quit");

  ann_heard.samples = ann.speaker().raw_samples(ann_heard.call_placed, SIZE_MAX);
  bob_heard.samples = bob.speaker().raw_samples(bob_heard.call_placed, SIZE_MAX);
  ann.send(json{{"action", "quit"}});
  bob.send(json{{"action", "quit"}});
  ann.backend().wait_exit(10s);
  bob.backend().wait_exit(10s);

  // The report.
  std::vector<std::string> failures;
  const double mute_s = seconds_since(muted_at, bob_heard.call_placed);
  const double unmute_s = seconds_since(unmuted_at, bob_heard.call_placed);
  const std::string mute_caption = "Ann muted from " + fmt("%.1f", mute_s) + " s to " +
                                   fmt("%.1f", unmute_s) + " s";
  // Refers to locals of run rather than copying the recordings. `talker` is the device at the
  // other end, whose tone this one should have heard.
  struct Side {
    CallDevice& device;
    const Heard& heard;
    const CallDevice& talker;
    std::string caption;
  };
  std::vector<Side> sides{{ann, ann_heard, bob, "Bob's tone, from the call's start"},
                          {bob, bob_heard, ann, "Ann's tone; " + mute_caption}};
  json figures;
  std::string call_id;
  for (const auto& side : sides) {
    const std::string who = side.device.name();
    std::string lower = who;
    // Gives "ann" and "bob", which name the files and also serve as keys in `figures`. The code
    // below looks those keys up literally, so renaming a device means changing them too.
    lower[0] = static_cast<char>(std::tolower(lower[0]));
    const fs::path wav = report / (lower + "-heard.wav");
    if (!test_support::write_wav(wav, side.heard.samples)) failures.push_back("cannot write " + wav.string());
    const std::string title = "What " + who + " heard (from the moment Ann called)";
    if (auto why = demo::spectrogram(wav, report / (lower + "-heard.png"), title, side.caption);
        !why.empty())
      failures.push_back(who + "'s spectrogram: " + why);
    demo::copy_records(side.device.diagnostics_dir(), report / (lower + "-diagnostics"));
    for (const auto& entry : fs::directory_iterator(side.device.diagnostics_dir())) {
      const std::string name = entry.path().filename().string();
      // Drops the ten characters of "-exit.json": "abcd1234-exit.json" leaves "abcd1234". The last
      // match over both devices wins, and that one id is used to find the counters of each.
      if (name.size() > 12 && name.ends_with("-exit.json")) call_id = name.substr(0, name.size() - 10);
    }
    figures[lower]["heard_seconds"] = static_cast<double>(side.heard.samples.size()) / demo::rate;
    const double from_s = seconds_since(side.heard.tone_from, side.heard.call_placed);
    const double to_s = seconds_since(side.heard.tone_to, side.heard.call_placed);
    const auto clicks = demo::clicks_in(side.heard.samples, from_s, to_s, side.talker.tone_hz());
    figures[lower]["heard_clicks"] = {{"per_minute", clicks.clicks_per_minute()},
                                      {"events", clicks.events()},
                                      {"tone_seconds", clicks.tone_seconds},
                                      {"from_s", from_s},
                                      {"to_s", to_s}};
  }
  figures["call_id"] = call_id;
  figures["answer_to_connected_ms"] = {{"bob", std::lround((bob_connected - answered) * 1000)},
                                       {"ann", std::lround((ann_connected - answered) * 1000)}};
  figures["ann"]["final_status"] = ann_final.value("status", "");
  figures["bob"]["final_status"] = bob_final.value("status", "");
  figures["ann"]["counters"] = counters_of(ann, call_id);
  figures["bob"]["counters"] = counters_of(bob, call_id);

  // The story's checks, on what was heard.
  const auto bob_before = demo::stretch_at(bob_heard.samples, mute_s - 1.5);
  const auto bob_during = demo::stretch_at(bob_heard.samples, mute_s + 1.0, muted_for.count() - 1.5);
  const auto bob_after = demo::stretch_at(bob_heard.samples, unmute_s + 1.5);
  // Ann heard Bob all along: the last seconds before he hung up.
  const auto ann_during = demo::stretch_at(
      ann_heard.samples, seconds_since(ann_hung_up_at, ann_heard.call_placed) - 2.5, 2);
  const auto gap = demo::longest_gap(bob_heard.samples);
  figures["mute"] = {{"muted_at_s", mute_s},
                     {"unmuted_at_s", unmute_s},
                     {"gap_heard_by_bob", {{"start_s", gap.start_s}, {"length_s", gap.length_s}}}};
  figures["bob"]["heard_hz"] = {{"before_mute", bob_before.hz}, {"during_mute_peak", bob_during.peak},
                                {"after_unmute", bob_after.hz}};
  figures["ann"]["heard_hz"] = ann_during.hz;
  // Both bounds are exclusive: for 440 Hz, 426 passes and 455 does not. A stretch with no measured
  // frequency has 0 and fails.
  auto near = [](double hz, double want) { return hz > want - 15 && hz < want + 15; };
  if (!near(bob_before.hz, ann_hz) || bob_before.peak < 1000)
    failures.push_back("Bob did not hear Ann's " + fmt("%.0f", ann_hz) + " Hz before the mute (heard " +
                       fmt("%.0f", bob_before.hz) + " Hz)");
  // The same limit as the default `quiet` of longest_gap, so both checks agree on what counts as
  // silence.
  if (bob_during.peak > 64)
    failures.push_back("Bob heard Ann while she was muted (peak " + std::to_string(bob_during.peak) + ")");
  if (!near(bob_after.hz, ann_hz) || bob_after.peak < 1000)
    failures.push_back("Bob did not hear Ann again after she unmuted");
  if (!near(ann_during.hz, bob_hz) || ann_during.peak < 1000)
    failures.push_back("Ann did not hear Bob's " + fmt("%.0f", bob_hz) + " Hz");
  // The gap may fall 1.5 s short of the mute, so 4 s of muting needs at least 2.5 s of silence.
  if (gap.length_s < muted_for.count() - 1.5)
    failures.push_back("no mute gap in what Bob heard");
  if (call_id.empty()) failures.push_back("no diagnostics records of the call");

  figures["result"] = failures.empty() ? "passed" : "failed";
  figures["failures"] = failures;
  // Written before the exit code is decided, so that a run with failed checks still leaves its
  // figures and timeline to look at.
  demo::write_text(report / "figures.json", figures.dump(2) + "\n");
  std::string timeline_text;
  for (const auto& line : timeline.lines()) timeline_text += line + "\n";
  demo::write_text(report / "timeline.txt", timeline_text);

  std::printf("\nFigures\n");
  std::printf("  answer to \"Connected\": Bob %ld ms, Ann %ld ms\n",
              std::lround((bob_connected - answered) * 1000),
              std::lround((ann_connected - answered) * 1000));
  std::printf("  Bob heard %.0f Hz, then silence (peak %d) while Ann was muted, a gap of %.1f s, then %.0f Hz\n",
              bob_before.hz, bob_during.peak, gap.length_s, bob_after.hz);
  std::printf("  Ann heard %.0f Hz\n", ann_during.hz);
  for (const char* who : {"ann", "bob"}) {
    const json& clicks = figures[who]["heard_clicks"];
    std::printf("  %s heard %.1f clicks per minute of the other's tone (%d in %.1f s)\n", who,
                clicks["per_minute"].get<double>(), clicks["events"].get<int>(),
                clicks["tone_seconds"].get<double>());
  }
  for (const char* who : {"ann", "bob"})
    std::printf("  %s's media counters: %s\n", who, figures[who]["counters"].dump().c_str());
  std::printf("\nReport: %s (what each side heard as WAV and PNG, diagnostics, timeline, figures.json)\n",
              fs::absolute(report).c_str());
  if (!failures.empty()) {
    for (const auto& f : failures) std::fprintf(stderr, "demo: %s\n", f.c_str());
    return 1;
  }
  std::printf("The demo passed.\n");
  return 0;
}

}  // namespace

// Exits 2 for wrong usage, 1 when a step or a check failed and 0 when the story came true.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorbit-demo REPORT_DIR\n");
    return 2;
  }
  try {
    // An exception unwinds run first, so the devices, the relay and the sandbox are destroyed
    // before the message is printed.
    return run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo: %s\n", e.what());
    return 1;
  }
}
