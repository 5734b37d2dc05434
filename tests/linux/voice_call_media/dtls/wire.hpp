// Two DTLS transports in one process, each one's datagrams handed to the other
// through a wire that can drop, duplicate or hold back any of them. Timers run
// on the real clock (OpenSSL reads it), so tests keep them short.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "voice_call/media/dtls/transport.hpp"

namespace voice_call::dtls::test {

using Bytes = std::vector<std::uint8_t>;

enum class Fate { deliver, drop, duplicate, hold };  // hold: arrives after the side's next datagram

class Wire {
 public:
  // Decides each datagram: `from` is 0 or 1, `index` how many that side sent before it.
  using Policy = std::function<Fate(int from, std::size_t index, const Bytes& datagram)>;

  // Side 0 takes `role_0`, side 1 the other; each expects the other's
  // certificate unless told otherwise.
  Wire(Role role_0, Policy policy = {});
  void expect(int side, sdp::Fingerprint fingerprint);

  // Creates both transports, with timers from a 20 ms round trip, and starts them.
  void start();
  // Delivers datagrams in order and fires due timers until neither side is
  // connecting and nothing is in flight, or `limit` has passed.
  void run(std::chrono::milliseconds limit = std::chrono::seconds(20));

  Transport& operator[](int side) { return *transports_[side]; }
  const std::shared_ptr<const Certificate>& certificate(int side) const { return certificates_[side]; }
  const std::vector<Bytes>& sent(int side) const { return sent_[side]; }
  Role role(int side) const { return side == 0 ? role_0_ : (role_0_ == Role::client ? Role::server : Role::client); }
  std::function<void(Transport&)> configure;  // runs on each transport before start

 private:
  void on_send(int from, Bytes datagram);

  Role role_0_;
  Policy policy_;
  std::shared_ptr<const Certificate> certificates_[2];
  sdp::Fingerprint expected_[2];
  std::unique_ptr<Transport> transports_[2];
  std::vector<Bytes> sent_[2];
  std::deque<std::pair<int, Bytes>> in_flight_;  // (to, datagram)
  std::vector<Bytes> held_[2];
};

// The process's certificate for tests (made once) and a second one.
const std::shared_ptr<const Certificate>& certificate_a();
const std::shared_ptr<const Certificate>& certificate_b();

// How many of `datagrams` carry a record of DTLS content type `content`
// (22 handshake, 20 ChangeCipherSpec, 21 alert) and, for a plaintext
// handshake record, of handshake message type `message` (1 ClientHello,
// 2 ServerHello, 11 Certificate; -1 any).
std::size_t count_records(const std::vector<Bytes>& datagrams, int content, int message = -1);
// Whether a datagram is whole records, back to back.
bool whole_records(const Bytes& datagram);

}  // namespace voice_call::dtls::test
