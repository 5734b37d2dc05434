// The peer's RTCP compound packets as the call reads them
// (voice_call::rtcp::read_compound), and the same bytes as a stream of RTP
// arrivals for the reception tracker, whose report we write and read back.
//
// Checks (compound_reader.hpp, reception_tracker.hpp, report.hpp): a round
// trip is only given with a report block about us and is never negative;
// the tracker's loss fits its 24-bit field; our compound report reads back
// with the block exactly as the tracker gave it, the SR's NTP time, and BYE
// only in the closing report.
#include <chrono>
#include <cstdint>
#include <span>

#include "fuzz_support.hpp"
#include "voice_call/media/rtcp/compound_reader.hpp"
#include "voice_call/media/rtcp/reception_tracker.hpp"
#include "voice_call/media/rtcp/report.hpp"

namespace {

namespace rtcp = voice_call::rtcp;
using namespace std::chrono_literals;

constexpr std::uint32_t ours = 0x13572468, peer = 0xCAFEBABE;
const auto t0 = std::chrono::steady_clock::time_point{} + 100000s;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const rtcp::NtpClock clock(t0, 0xE8F1A2B5C0000000ull);
  if (auto got = rtcp::read_compound(bytes, ours, t0, clock)) {
    if (got->round_trip) {
      FUZZ_CHECK(got->about_us.has_value());
      FUZZ_CHECK(got->round_trip->count() >= 0);
    }
  }

  // Eight bytes an arrival: sequence number, RTP time, milliseconds since the last.
  rtcp::ReceptionTracker tracker;
  auto at = t0;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const auto seq = static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]);
    const std::uint32_t ts = std::uint32_t{data[i + 2]} << 24 | std::uint32_t{data[i + 3]} << 16 |
                             std::uint32_t{data[i + 4]} << 8 | data[i + 5];
    at += std::chrono::milliseconds(data[i + 6] << 8 | data[i + 7]);
    if (seq % 97 == 0) tracker.on_sender_report(std::uint64_t{ts} << 24, at);
    tracker.on_packet(seq, ts, at);
  }
  const auto stats = tracker.report(ours, at + 20ms);
  FUZZ_CHECK(stats.cumulative_lost >= -0x800000 && stats.cumulative_lost <= 0x7FFFFF);

  const rtcp::SenderStats sent{peer, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size * 80),
                               stats.jitter, clock.ntp(at)};
  const std::string_view cname(reinterpret_cast<const char*>(data), size < 300 ? size : 300);
  for (bool closing : {false, true}) {
    const auto report = closing ? rtcp::closing_report(sent, peer, stats, cname)
                                : rtcp::compound_report(sent, peer, stats, cname);
    FUZZ_CHECK(report.size() % 4 == 0);
    auto back = rtcp::read_compound(report, ours, at + 20ms, clock);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->bye == closing);
    FUZZ_CHECK(back->sender_ssrc == peer);
    FUZZ_CHECK(back->sender_ntp == sent.ntp);
    FUZZ_CHECK(back->about_us.has_value());
    const rtcp::ReportBlock expected{stats.fraction_lost, stats.cumulative_lost, stats.extended_highest_seq,
                                     stats.jitter, stats.last_sr, stats.delay_since_last_sr};
    FUZZ_CHECK(*back->about_us == expected);
  }
  return 0;
}
