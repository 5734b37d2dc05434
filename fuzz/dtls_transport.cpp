// The DTLS transport fed datagrams from the network, as the ICE loop hands
// over whatever arrives on the call's component, with classify() in front.
//
// Input: one byte of mode (bit 0: we are the client, and start first; else
// the server), then datagrams, each two bytes of length (big-endian) and its
// bytes. After each datagram any due timer is handled.
//
// Checks: nothing crashes or leaks; classify() puts exactly the bytes 20-63
// first in the dtls kind and 0-3 in the stun kind; every datagram the
// transport sends is whole records within the MTU; a transport that failed
// says why; without the other side's key nothing connects.
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "voice_call/media/dtls/packet_kind.hpp"
#include "voice_call/media/dtls/record_packer.hpp"  // datagram_limit
#include "voice_call/media/dtls/transport.hpp"

namespace {

using namespace voice_call::dtls;

const std::shared_ptr<const Certificate>& ours() {
  static const auto certificate = Certificate::generate().value();
  return certificate;
}

// A fingerprint that no certificate in an input can match.
const voice_call::sdp::Fingerprint& expected() {
  static const auto fingerprint = Certificate::generate().value()->fingerprint();
  return fingerprint;
}

// Records back to back, each a 13-byte header and the body its length names.
bool whole_records(std::span<const std::uint8_t> d) {
  while (!d.empty()) {
    if (d.size() < 13) return false;
    const std::size_t length = std::size_t{d[11]} << 8 | d[12];
    if (d.size() - 13 < length) return false;
    d = d.subspan(13 + length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Role role = (data[0] & 1) != 0 ? Role::client : Role::server;
  std::vector<std::vector<std::uint8_t>> sent;
  auto made = Transport::create(ours(), role, expected(), [&](std::span<const std::uint8_t> d) {
    FUZZ_CHECK(!d.empty() && d.size() <= datagram_limit);
    sent.emplace_back(d.begin(), d.end());
  });
  FUZZ_CHECK(made.ok());
  Transport& transport = **made;
  transport.start();

  std::size_t at = 1;
  while (at + 2 <= size) {
    const std::size_t length = std::min<std::size_t>(std::size_t{data[at]} << 8 | data[at + 1], size - at - 2);
    const std::span<const std::uint8_t> datagram(data + at + 2, length);
    at += 2 + length;

    const PacketKind kind = classify(datagram);
    const int first = datagram.empty() ? -1 : datagram[0];
    FUZZ_CHECK((kind == PacketKind::dtls) == (first >= 20 && first <= 63));
    FUZZ_CHECK((kind == PacketKind::stun) == (first >= 0 && first <= 3));
    FUZZ_CHECK(kind != PacketKind::rtcp || (datagram.size() >= 2 && datagram[1] >= 192 && datagram[1] <= 223));

    transport.receive(datagram);
    if (const auto due = transport.next_timeout(); due && *due <= std::chrono::steady_clock::now()) {
      transport.handle_timeout();
    }
  }

  for (const auto& d : sent) FUZZ_CHECK(whole_records(d));
  FUZZ_CHECK(transport.state() != State::connected);
  FUZZ_CHECK(!transport.remote_certificate_verified());
  FUZZ_CHECK(transport.state() != State::failed || !transport.failure().empty());
  FUZZ_CHECK(!transport.make_srtp().ok());
  transport.close();
  FUZZ_CHECK(transport.state() == State::closed || transport.state() == State::failed);
  return 0;
}
