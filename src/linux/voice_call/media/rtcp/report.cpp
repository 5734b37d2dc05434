/*
 * Builds RTCP compounds by appending packet after packet to one byte vector. `begin` writes a
 * header with a zero length and returns its offset, the body follows, and `finish` fills in the
 * length from what was appended since, so a packet must be finished before the next begins. The
 * BYE variant extends the finished ordinary compound. Nothing is kept between calls.
 */
#include "voice_call/media/rtcp/report.hpp"

#include <algorithm>

#include "voice_call/media/rtcp/bytes.hpp"

namespace voice_call::rtcp {

namespace {

// RFC 3550 6.4-6.6 packet types.
constexpr std::uint8_t sender_report = 200, receiver_report = 201, source_description = 202,
                       goodbye = 203;
constexpr std::uint8_t cname_item = 1;
constexpr std::size_t max_cname = 255;  // an SDES item's length is one byte

// Version 2, no padding, `count` in the low five bits; the length in 32-bit
// words minus one is filled in by `finish`.
std::size_t begin(std::vector<std::uint8_t>& out, std::uint8_t count, std::uint8_t type) {
  const std::size_t start = out.size();
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  out.push_back(type);
  put16(out, 0);
  return start;
}

void finish(std::vector<std::uint8_t>& out, std::size_t start) {
  // Needs a whole number of words since `start`, header included: an RR with one block is 8 + 24 =
  // 32 bytes, giving 32 / 4 - 1 = 7.
  const auto words = static_cast<std::uint16_t>((out.size() - start) / 4 - 1);
  out[start + 2] = static_cast<std::uint8_t>(words >> 8);
  out[start + 3] = static_cast<std::uint8_t>(words);
}

void report_block(std::vector<std::uint8_t>& out, const ReceptionStats& r) {
  put32(out, r.ssrc);
  // Without the clamp, a loss of 0x800000 would read back as -0x800000. The mask below keeps a
  // negative count's sign bits out of the fraction's byte: -1 goes out as 0xFFFFFF.
  const std::int32_t lost = std::clamp<std::int32_t>(r.cumulative_lost, -0x800000, 0x7FFFFF);
  put32(out, std::uint32_t{r.fraction_lost} << 24 | (static_cast<std::uint32_t>(lost) & 0xFFFFFF));
  put32(out, r.extended_highest_seq);
  put32(out, r.jitter);
  put32(out, r.last_sr);
  put32(out, r.delay_since_last_sr);
}

void cname_chunk(std::vector<std::uint8_t>& out, std::uint32_t ssrc, std::string_view cname) {
  // Keeps the length byte below true: 256 would be written as 0.
  cname = cname.substr(0, max_cname);
  const std::size_t start = begin(out, 1, source_description);
  put32(out, ssrc);
  out.push_back(cname_item);
  out.push_back(static_cast<std::uint8_t>(cname.size()));
  // With 5 bytes of name the packet stands at 15 and takes one null; with 6 it stands at 16 and
  // takes four, as the terminator is needed even when already aligned.
  out.insert(out.end(), cname.begin(), cname.end());
  // The item list ends with a null octet, the chunk on a 32-bit boundary.
  do out.push_back(0);
  while (out.size() % 4 != 0);
  finish(out, start);
}

}  // namespace

std::vector<std::uint8_t> compound_report(const std::optional<SenderStats>& sender,
                                          std::uint32_t own_ssrc,
                                          const std::optional<ReceptionStats>& reception,
                                          std::string_view cname) {
  std::vector<std::uint8_t> out;
  // The header's count must match the blocks appended further down, or a reader would misjudge the
  // body.
  const std::uint8_t blocks = reception ? 1 : 0;
  const std::size_t start = begin(out, blocks, sender ? sender_report : receiver_report);
  put32(out, own_ssrc);
  if (sender) {
    put32(out, static_cast<std::uint32_t>(sender->ntp >> 32));
    put32(out, static_cast<std::uint32_t>(sender->ntp));
    put32(out, sender->rtp_timestamp);
    put32(out, sender->packets);
    put32(out, sender->octets);
  }
  if (reception) report_block(out, *reception);
  finish(out, start);
  cname_chunk(out, own_ssrc, cname);
  return out;
}

std::vector<std::uint8_t> closing_report(const std::optional<SenderStats>& sender,
                                         std::uint32_t own_ssrc,
                                         const std::optional<ReceptionStats>& reception,
                                         std::string_view cname) {
  auto out = compound_report(sender, own_ssrc, reception, cname);
  // For a BYE the count is the number of SSRCs that follow.
  const std::size_t start = begin(out, 1, goodbye);
  put32(out, own_ssrc);
  finish(out, start);
  return out;
}

}  // namespace voice_call::rtcp
