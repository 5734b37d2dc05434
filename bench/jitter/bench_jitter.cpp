// Replays arrival patterns through the call's jitter buffer and its Opus
// playout, on an injected clock (so it runs faster than real time and gives
// the same figures on a busy machine), and prints per profile: packets
// decoded, lost on the way, late and concealed (as shares of those sent),
// the playout delay over the fastest recent packet (mean and 95th
// percentile), and how often the delay was moved.
//
//   bench_jitter [seconds per profile]      (default 120)
//
// Each direction of a call crosses two impaired links (each host's own);
// a link's delay is uniform in its range and drawn for each packet, so
// jitter reorders packets, as Wi-Fi does. Loss comes in bursts (a two-state
// model with bursts of three packets on average). The audio is a tone in
// talk spurts (1.2 s on, 0.8 s off); the device takes a frame every 20 ms
// of its own clock, 3 ms off the sender's, waking up to 2 ms late.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "voice_call/media/jitter/playout.hpp"
#include "voice_call/media/opus_codec.hpp"

namespace {

using namespace std::chrono_literals;
using namespace voice_call;
using jitter::Clock;

struct Profile {
  const char* name;
  int link_ms, link_jitter_ms;  // per link: link_ms +- link_jitter_ms
  double loss;                   // share of packets lost
};

std::vector<std::vector<std::uint8_t>> talk_spurts(std::size_t frames) {
  auto encoder = std::move(OpusFrameEncoder::create().value());
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<float> frame(jitter::frame_samples);
  std::vector<std::uint8_t> buffer(max_packet_bytes);
  for (std::size_t f = 0; f < frames; ++f) {
    const bool talking = f % 100 < 60;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const double t = double(f * frame.size() + i) / 48000.0;
      frame[i] = talking ? 0.4f * float(std::sin(2 * std::numbers::pi * 440 * t)) : 0.0f;
    }
    auto n = encoder->encode(frame, buffer);
    packets.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return packets;
}

struct Sent {
  std::uint16_t sequence;
  Clock::duration at;
};

std::vector<Sent> arrivals(const Profile& p, std::size_t frames, std::mt19937& random) {
  std::uniform_real_distribution<double> link(p.link_ms - p.link_jitter_ms, p.link_ms + p.link_jitter_ms);
  std::uniform_real_distribution<double> chance(0, 1);
  // Gilbert model: bursts of 3 on average, starting often enough for `loss`.
  const double leave = 1.0 / 3, enter = p.loss * leave / (1 - p.loss);
  bool losing = false;
  std::vector<Sent> out;
  for (std::size_t i = 0; i < frames; ++i) {
    losing = losing ? chance(random) >= leave : chance(random) < enter;
    if (losing) continue;
    const double ms = 20.0 * double(i) + link(random) + link(random);
    out.push_back({static_cast<std::uint16_t>(i), std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double, std::milli>(ms))});
  }
  std::stable_sort(out.begin(), out.end(), [](const Sent& a, const Sent& b) { return a.at < b.at; });
  return out;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void run(const Profile& p, std::size_t frames, const std::vector<std::vector<std::uint8_t>>& payloads) {
  std::mt19937 random(2027);
  const auto sent = arrivals(p, frames, random);
  auto decoder = std::move(OpusFrameDecoder::create().value());
  jitter::Playout playout(*decoder);
  const Clock::time_point t0 = Clock::time_point(1000s);
  std::uniform_int_distribution<int> wake_us(0, 2000);
  std::vector<double> delays;
  jitter::Tally total;
  std::size_t next = 0;
  const auto end = std::chrono::milliseconds(20 * static_cast<long>(frames) + 1000);
  for (Clock::duration turn = 3ms; turn < end; turn += 20ms) {
    const Clock::duration now = turn + std::chrono::microseconds(wake_us(random));
    // Until the last packet has been played: the turns after it are not the path's.
    if (next == sent.size() && playout.buffer().held() == 0) break;
    for (; next < sent.size() && sent[next].at <= now; ++next)
      (void)playout.insert(sent[next].sequence, sent[next].sequence * 960u, payloads[sent[next].sequence],
                           t0 + sent[next].at);
    auto audio = playout.next(t0 + now);
    if (!audio) {
      std::printf("%s: decoder failed: %s\n", p.name, audio.message().c_str());
      return;
    }
    const jitter::Tally t = playout.take_tally();
    if (t.decoded > 0) delays.push_back(ms(playout.figures().last_delay));
    total.decoded += t.decoded;
    total.concealed += t.concealed;
    total.duplicates_or_late += t.duplicates_or_late;
  }
  std::sort(delays.begin(), delays.end());
  double mean = 0;
  for (double d : delays) mean += d;
  mean /= double(std::max<std::size_t>(delays.size(), 1));
  const double p95 = delays.empty() ? 0 : delays[static_cast<std::size_t>(0.95 * double(delays.size() - 1))];
  const double share = 100.0 / double(frames);
  const auto& f = playout.figures();
  std::printf("| %-31s | %6.1f %% | %5.1f %% | %5.1f %% | %5.1f %% | %6.1f | %6.1f | %5llu | %5llu | %5llu |\n", p.name,
              share * double(total.decoded), share * double(sent.size() < frames ? frames - sent.size() : 0),
              share * double(total.duplicates_or_late), share * double(total.concealed), mean, p95,
              static_cast<unsigned long long>(f.stretches), static_cast<unsigned long long>(f.fills),
              static_cast<unsigned long long>(f.shrinks));
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 120;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: bench_jitter [seconds per profile]\n");
    return 2;
  }
  const auto frames = static_cast<std::size_t>(seconds * 50);
  const auto payloads = talk_spurts(frames);
  const Profile profiles[] = {
      {"clean", 0, 0, 0.0},
      {"Wi-Fi jitter, 40 +- 20 ms", 40, 20, 0.0},
      {"Wi-Fi, 40 +- 20 ms, 2 %", 40, 20, 0.02},
      {"mobile, 80 +- 40 ms, 5 % bursts", 80, 40, 0.05},
  };
  std::printf("%ld s per profile; two links each way; delay = playout after the fastest recent packet\n\n",
              seconds);
  std::printf("stretches: splices lengthening steady or quiet audio; fills: turns that found nothing\n"
              "(concealment, kept as delay when the audio came after all); shrinks: splices shortening\n\n");
  std::printf("| profile (per link)              | decoded  | lost   | late   | concl. | mean ms | p95 ms | strch | fills | shrnk |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& p : profiles) run(p, frames, payloads);
  return 0;
}
