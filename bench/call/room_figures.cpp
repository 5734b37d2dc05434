/*
 * Measures how much of Ann's voice returns to her through a simulated room at Bob's end, for two
 * rooms and two echo cancellers. One pair of voice files is written first and played in each call,
 * so the rows differ by room and canceller and not by speech. During a call three recordings run:
 * Bob's speaker, his microphone and Ann's speaker. The delays between them are then estimated from
 * the speech itself, and levels are compared over windows shifted by those delays, so that the
 * same words are measured at each point. Any failure to set up or record throws and ends the
 * table.
 */
#include "room_figures.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/room_path.hpp"
#include "support/speech_like.hpp"
#include "support/spoken.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_feeder.hpp"
#include "support/wav_file.hpp"

namespace bench_call {

namespace {

namespace fs = std::filesystem;
using test_support::CallDevice;
using test_support::SinkRecorder;

// All positions here are sample indices at this rate, so the voice files and the recordings must
// have it too.
constexpr std::size_t rate = 48000;
// Ann talks from 0.3 s to 17 s (sentences 0.3 s apart); Bob says one line at
// 10.5 s, over her, and the same line again at 19.5 s, alone.
constexpr double ann_until_s = 17, bob_over_s = 10.5, bob_alone_s = 19.5, bob_line_s = 3, script_s = 23;
// After Connected, before the talk: the jitter buffer settled.
constexpr int settle_seconds = 3;
// Seconds to a sample index, rounded down: 0.3 s is 14400.
std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * rate); }

double band_db(std::span<const float> s) { return test_support::band_level_db(s, 300, 3400); }

// A view, not a copy, so `s` must outlive it. `offset` is the lag of this recording behind the
// script, and the times are script times. The window must end inside `s`, since subspan does not
// check: from 3 to 10 s it covers 336000 samples starting at offset + 144000.
std::span<const float> window(const std::vector<float>& s, std::size_t offset, double from_s, double to_s) {
  return std::span(s).subspan(offset + at(from_s), at(to_s) - at(from_s));
}

struct RoomFigures {
  double coupling_db = 0;            // at Bob's microphone, against his speaker
  double offline_db = 0;             // the same speech through the response, computed
  double back_3_10 = 0, back_after_double = 0, back_first = 0;  // Ann's voice down, dB
  double bob_in_double_talk = 0;     // at Ann's, against Bob alone
  double lag_ms[3] = {0, 0, 0};      // Ann to Bob's speaker, the room, Bob's microphone to Ann
};

struct Script {
  fs::path ann, bob;
};

// Writes both voices as files of equal length on one common time line, so that starting them
// together puts Bob's first line over Ann's speech and his second after it.
Script write_script(const fs::path& dir) {
  const char* ann_lines[] = {"The quick brown fox jumps over the lazy dog.",
                             "We will meet again at the station at seven tonight.",
                             "Please read the numbers back to me slowly.",
                             "The weather turned cold before the end of the week.",
                             "She left the keys on the table by the door.",
                             "Our train was late again this morning, by twenty minutes.",
                             "Bring a coat, it may rain before the evening."};
  std::vector<std::vector<float>> parts;
  for (const char* line : ann_lines) parts.push_back(test_support::spoken(line, "en-us", -24));
  const auto bob_line =
      test_support::spoken("I think we should leave a little earlier than that, don't you?", "en-gb+f3", -24);
  if (parts[0].empty() || bob_line.empty()) throw std::runtime_error("espeak-ng and sox are needed");
  auto ann = test_support::with_pauses(parts, 0.3, at(ann_until_s));
  // Silence up to 23 s, the length of Bob's file as well.
  ann.resize(at(script_s), 0.0f);
  const auto bob = test_support::said_at(bob_line, {bob_over_s, bob_alone_s}, bob_line_s, at(script_s));
  auto write = [&](const std::vector<float>& v, const fs::path& path) {
    std::vector<std::int16_t> pcm(v.size());
    // Scaling by 32767 keeps a sample of 1.0 within 16 bits, where 32768 would not fit.
    for (std::size_t i = 0; i < v.size(); ++i) pcm[i] = static_cast<std::int16_t>(std::lround(v[i] * 32767));
    if (!test_support::write_wav(path, pcm)) throw std::runtime_error("cannot write " + path.string());
  };
  Script s{dir / "ann.wav", dir / "bob.wav"};
  write(ann, s.ann);
  write(bob, s.bob);
  return s;
}

// `from` counts from the recorder's start, so the wait is for from + count samples in total.
std::vector<float> samples_from(SinkRecorder& r, std::size_t from, std::size_t count) {
  if (!r.wait_for_samples(from + count, std::chrono::seconds(30)))
    throw std::runtime_error("a recorder fell behind");
  return r.samples(from, count);
}

// Makes one call with fresh devices and returns its figures. The room, and the module if wanted,
// are in place before the call is connected, and both last until the function returns. All
// analysis is done on copies of the recordings after the back ends have been told to quit.
RoomFigures room_call(test_support::CallSandbox& sandbox, const Connect& connect, const Script& script,
                      const test_support::Room& room, bool module) {
  // Either the devices' own canceller or the module is on, never both, so a row shows the work of
  // one.
  CallDevice ann(sandbox, "Ann", test_support::DeviceAudio{.echo_cancel = !module});
  CallDevice bob(sandbox, "Bob", test_support::DeviceAudio{.echo_cancel = !module});
  const std::string microphone = std::string(CallDevice::microphone_feed) + ".source";
  test_support::RoomPath path(bob.runtime_dir(), room, CallDevice::speaker_sink, CallDevice::microphone_feed);
  if (!path.failure().empty()) throw std::runtime_error(path.failure());
  // Declared outside the `if` so that the module stays loaded for the whole call.
  std::optional<test_support::EchoCancelModule> anchor;
  if (module) {
    anchor.emplace(bob.runtime_dir(), microphone, CallDevice::speaker_sink);
    if (!anchor->failure().empty()) throw std::runtime_error(anchor->failure());
  }
  SinkRecorder bob_mic(microphone, bob.runtime_dir(), SinkRecorder::Capture::source);
  if (!bob_mic.failure().empty()) throw std::runtime_error(bob_mic.failure());
  if (auto paired = test_support::pair_devices(sandbox, ann, bob); !paired)
    throw std::runtime_error(std::string("pairing: ") + paired.message());
  connect(ann, bob);
  std::this_thread::sleep_for(std::chrono::seconds(settle_seconds));

  // Taken together just before the voices start, so index 0 means the same moment in all three
  // recordings. The time the players need to start falls into the measured lags.
  const std::size_t a0 = ann.speaker().size(), b0 = bob.speaker().size(), m0 = bob_mic.size();
  test_support::ToneFeeder ann_talks(ann.runtime_dir(), CallDevice::microphone_feed, script.ann);
  test_support::ToneFeeder bob_talks(bob.runtime_dir(), CallDevice::microphone_feed, script.bob);
  if (!ann_talks.failure().empty() || !bob_talks.failure().empty())
    throw std::runtime_error("pw-play could not play the voices");
  // Three seconds beyond the script, so that the windows still fit when shifted. The last one ends
  // at 22.5 s of script time, and its two lags are searched over 1 s each.
  const std::size_t length = at(script_s + 3);
  const auto ann_heard = samples_from(ann.speaker(), a0, length);
  const auto bob_heard = samples_from(bob.speaker(), b0, length);
  const auto mic = samples_from(bob_mic, m0, length);
  ann.send(R"({"action":"quit"})");
  bob.send(R"({"action":"quit"})");
  ann.backend().wait_exit(std::chrono::seconds(10));
  bob.backend().wait_exit(std::chrono::seconds(10));

  const auto ann_voice = test_support::read_wav(script.ann);
  if (!ann_voice) throw std::runtime_error("cannot read Ann's voice back");
  std::vector<float> ann_played(ann_voice->samples.size());
  for (std::size_t i = 0; i < ann_played.size(); ++i) ann_played[i] = ann_voice->samples[i] / 32768.0f;
  // Ann's voice to Bob's speaker, his speaker to his microphone (the room),
  // his microphone to Ann's speaker (on Bob's voice alone): together, where
  // her echo reaches her.
  using test_support::loudness_lag;
  // Uses the first 10 s, before Bob's line at 10.5 s, when the speech is Ann's alone. Here and
  // below the second span is longer than the first by the last argument, in seconds, which leaves
  // room to slide the first along it.
  const std::size_t to_bob =
      loudness_lag(std::span(ann_played).first(at(10)), std::span(bob_heard).first(at(11.5)), 1.5);
  // Both spans start at to_bob, so what is found is the delay of the room alone.
  const std::size_t in_room =
      loudness_lag(std::span(bob_heard).subspan(to_bob, at(9)), std::span(mic).subspan(to_bob, at(9.3)), 0.3);
  // Bob's script to his microphone, on his line alone.
  std::vector<float> bob_played(at(script_s));
  if (const auto v = test_support::read_wav(script.bob))
    for (std::size_t i = 0; i < bob_played.size() && i < v->samples.size(); ++i)
      bob_played[i] = v->samples[i] / 32768.0f;
  // From 19 s to 22.5 s of the script: Ann has stopped at 17 s, so the microphone holds Bob's
  // second line without her echo.
  const std::size_t bob_fed = loudness_lag(std::span(bob_played).subspan(at(bob_alone_s - 0.5), at(bob_line_s + 0.5)),
                                           std::span(mic).subspan(at(bob_alone_s - 0.5), at(bob_line_s + 1.5)), 1);
  // Starts where that line lies in the microphone recording, bob_fed later than in the script, so
  // the result is only the way from microphone to Ann's speaker.
  const std::size_t to_ann =
      loudness_lag(std::span(mic).subspan(bob_fed + at(bob_alone_s - 0.3), at(bob_line_s + 0.3)),
                   std::span(ann_heard).subspan(bob_fed + at(bob_alone_s - 0.3), at(bob_line_s + 1.3)), 1);
  // Her voice travels the three legs in turn: 150, 30 and 150 ms put her echo 330 ms, or 15840
  // samples, behind the script.
  const std::size_t echo = to_bob + in_room + to_ann;
  RoomFigures f;
  f.lag_ms[0] = 1000.0 * static_cast<double>(to_bob) / rate;
  f.lag_ms[1] = 1000.0 * static_cast<double>(in_room) / rate;
  f.lag_ms[2] = 1000.0 * static_cast<double>(to_ann) / rate;
  // Each window is shifted by its own lag, so both hold the same seven seconds of speech. A level
  // of -30 dB at the microphone against -24 dB at the speaker is a coupling of -6 dB.
  f.coupling_db = test_support::level_db(window(mic, to_bob + in_room, 3, 10)) -
                  test_support::level_db(window(bob_heard, to_bob, 3, 10));
  const auto offline = test_support::convolve(ann_played, test_support::room_response(room));
  f.offline_db =
      test_support::level_db(window(offline, 0, 3, 10)) - test_support::level_db(window(ann_played, 0, 3, 10));
  // Higher is better: her voice at -24 dB at Bob's speaker and -64 dB on its return gives 40 dB.
  auto back = [&](double from_s, double to_s) {
    return band_db(window(bob_heard, to_bob, from_s, to_s)) - band_db(window(ann_heard, echo, from_s, to_s));
  };
  // The first second of her speech, when the canceller has had the least of it to adapt to.
  f.back_first = back(0.3, 1.3);
  f.back_3_10 = back(3, 10);
  // From 14 s to 17 s: half a second after Bob's first line ends until Ann stops, which shows
  // whether double talk upset the canceller.
  f.back_after_double = back(bob_over_s + bob_line_s + 0.5, ann_until_s);
  // Bob's line reaches Ann `to_ann` after his microphone.
  const std::size_t bob_to_ann = bob_fed + to_ann;
  // The same words at the same level twice, so the difference is what talking together changed: 0
  // dB is no change, and -6 dB means Bob arrived at half the amplitude.
  f.bob_in_double_talk = band_db(window(ann_heard, bob_to_ann, bob_over_s, bob_over_s + bob_line_s)) -
                         band_db(window(ann_heard, bob_to_ann, bob_alone_s, bob_alone_s + bob_line_s));
  return f;
}

}  // namespace

void print_room_figures(test_support::CallSandbox& sandbox, const Connect& connect) {
  test_support::TempDir dir;
  const Script script = write_script(dir.path());
  // Fixed seeds, so that a room's response can be the same for both cancellers.
  const test_support::Room rooms[] = {
      {.coupling_db = -6, .rt60_s = 0.35, .delay_s = 0.02, .seed = 2},
      {.coupling_db = 0, .rt60_s = 0.5, .delay_s = 0.02, .seed = 3},
  };
  std::printf("rooms: Bob's speaker into his microphone through a filter-chain convolver; espeak-ng at -24 dBFS, "
              "Ann (en-us) 0.3-%.0f s, Bob (en-gb+f3) %.1f-%.1f s over her and %.1f-%.1f s alone\n"
              "Ann's voice as she hears it back: dB below its level at Bob's speaker (300-3400 Hz); "
              "Bob's voice at Ann's while both talk, against the same line alone\n\n",
              ann_until_s, bob_over_s, bob_over_s + bob_line_s, bob_alone_s, bob_alone_s + bob_line_s);
  std::printf("| room (coupling, RT60, delay) | canceller | coupling at the microphone (computed) | "
              "Ann back: 3-10 s / after "
              "double talk / first second | Bob's voice at Ann in double talk | lags: Ann to Bob, room, Bob to Ann |\n"
              "|---|---|---|---|---|---|\n");
  for (const auto& room : rooms) {
    // Four calls in all, each room first with the devices' own canceller and then with the module.
    for (bool module : {false, true}) {
      const RoomFigures f = room_call(sandbox, connect, script, room, module);
      std::printf("| %+.0f dB, %.2f s, %.0f ms | %s | %+.1f dB (%+.1f dB) | %.1f / %.1f / %.1f dB | %+.1f dB | "
                  "%.0f, %.0f, "
                  "%.0f ms |\n",
                  room.coupling_db, room.rt60_s, 1000 * room.delay_s,
                  module ? "echo-cancel module (webrtc), ours off" : "ours", f.coupling_db, f.offline_db, f.back_3_10,
                  f.back_after_double, f.back_first, f.bob_in_double_talk, f.lag_ms[0], f.lag_ms[1], f.lag_ms[2]);
      std::fflush(stdout);
    }
  }
}

}  // namespace bench_call
