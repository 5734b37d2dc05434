/*
 * Joins two DTLS transports through an in-memory queue, so that a test decides the fate of each
 * datagram. start creates both sides and hooks their output to on_send, which records the
 * datagram, asks the policy, and queues, holds or drops it. run takes the queue from the front,
 * feeds the receiving side, and sleeps until the next timer when nothing is left to deliver. start
 * must come before run, which uses the transports made there. The record helpers look into the
 * recorded bytes.
 */
#include "wire.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace voice_call::dtls::test {

namespace {

std::shared_ptr<const Certificate> make_certificate() {
  auto made = Certificate::generate();
  EXPECT_TRUE(made) << made.message();
  return made ? std::move(made).value() : nullptr;
}

// Calls f(content type, epoch, record body) for each record of a datagram;
// false when the datagram does not split into whole records.
template <class F>
bool for_each_record(const Bytes& d, F f) {
  std::size_t at = 0;
  while (at < d.size()) {
    if (d.size() - at < 13) return false;
    // The 13-byte header ends in a big-endian length: bytes 1 and 44 make 300, so the next record
    // starts 313 bytes on.
    const std::size_t length = std::size_t{d[at + 11]} << 8 | d[at + 12];
    if (d.size() - at - 13 < length) return false;
    const int epoch = d[at + 3] << 8 | d[at + 4];
    f(d[at], epoch, std::span<const std::uint8_t>(d.data() + at + 13, length));
    at += 13 + length;
  }
  return true;
}

}  // namespace

const std::shared_ptr<const Certificate>& certificate_a() {
  static const auto c = make_certificate();
  return c;
}

const std::shared_ptr<const Certificate>& certificate_b() {
  static const auto c = make_certificate();
  return c;
}

Wire::Wire(Role role_0, Policy policy) : role_0_(role_0), policy_(std::move(policy)) {
  certificates_[0] = certificate_a();
  certificates_[1] = certificate_b();
  expected_[0] = certificates_[1]->fingerprint();
  expected_[1] = certificates_[0]->fingerprint();
}

// Takes effect only before start, which hands the fingerprint to the transport.
void Wire::expect(int side, sdp::Fingerprint fingerprint) { expected_[side] = std::move(fingerprint); }

void Wire::start() {
  for (int side : {0, 1}) {
    auto made = Transport::create(certificates_[side], role(side), expected_[side],
                                  [this, side](std::span<const std::uint8_t> d) {
                                    // Copied, because the wire keeps the datagram after the
                                    // callback returns.
                                    on_send(side, Bytes(d.begin(), d.end()));
                                  });
    ASSERT_TRUE(made) << made.message();
    transports_[side] = std::move(made).value();
    transports_[side]->set_round_trip(std::chrono::milliseconds(20));
    if (configure) configure(*transports_[side]);
  }
  for (int side : {0, 1}) transports_[side]->start();
}

void Wire::on_send(int from, Bytes datagram) {
  const std::size_t index = sent_[from].size();
  sent_[from].push_back(datagram);
  const Fate fate = policy_ ? policy_(from, index, datagram) : Fate::deliver;
  const int to = 1 - from;
  switch (fate) {
    case Fate::drop: return;
    case Fate::hold: held_[from].push_back(std::move(datagram)); return;
    case Fate::duplicate: in_flight_.emplace_back(to, datagram); [[fallthrough]];
    case Fate::deliver:
      in_flight_.emplace_back(to, std::move(datagram));
      // Held datagrams go behind the one just queued: with 0 held and 1 delivered, 1 arrives
      // first. A dropped datagram releases none, as it returned above.
      for (auto& held : held_[from]) in_flight_.emplace_back(to, std::move(held));
      held_[from].clear();
      return;
  }
}

void Wire::run(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (!in_flight_.empty()) {
      auto [to, datagram] = std::move(in_flight_.front());
      in_flight_.pop_front();
      transports_[to]->receive(datagram);
      continue;
    }
    // Held datagrams with nothing after them arrive late rather than never.
    bool released = false;
    for (int side : {0, 1}) {
      for (auto& held : held_[side]) in_flight_.emplace_back(1 - side, std::move(held));
      // Moving the elements out leaves the vector's size as it was, so empty() still tells whether
      // something was held.
      released = released || !held_[side].empty();
      held_[side].clear();
    }
    if (released) continue;
    if (transports_[0]->state() != State::connecting && transports_[1]->state() != State::connecting) {
      return;
    }
    std::optional<Clock::time_point> due;
    for (int side : {0, 1}) {
      if (auto t = transports_[side]->next_timeout(); t && (!due || *t < *due)) due = t;
    }
    if (!due) return;  // stuck: nothing will ever happen
    std::this_thread::sleep_until(std::min(*due, end));
    for (int side : {0, 1}) {
      // Asked again after the sleep: perhaps only one side is due, or neither when the limit cut
      // the sleep short.
      if (auto t = transports_[side]->next_timeout(); t && *t <= Clock::now()) {
        transports_[side]->handle_timeout();
      }
    }
  }
}

std::size_t count_records(const std::vector<Bytes>& datagrams, int content, int message) {
  std::size_t n = 0;
  for (const auto& d : datagrams) {
    bool found = false;
    for_each_record(d, [&](int type, int epoch, std::span<const std::uint8_t> body) {
      if (type != content) return;
      // The message type is readable only in epoch 0, as later epochs are encrypted. With -1 this
      // check is skipped and records of any epoch count.
      if (message >= 0 && (epoch != 0 || body.empty() || body[0] != message)) return;
      found = true;
    });
    // A datagram counts once, even with several matching records.
    n += found ? 1 : 0;
  }
  return n;
}

bool whole_records(const Bytes& datagram) {
  return for_each_record(datagram, [](int, int, std::span<const std::uint8_t>) {});
}

}  // namespace voice_call::dtls::test
