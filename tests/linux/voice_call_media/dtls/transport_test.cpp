/*
 * Connects two DTLS transports over a simulated wire and checks handshake, certificate check,
 * timers, closing and the SRTP keys that come out. A Wire holds both ends, hands each datagram to
 * a policy that decides its fate, and records what each side sent. The usual course is to
 * configure the Wire, call start, let run carry the exchange to its end, then look at states and
 * recorded datagrams. Two tests drive a Transport directly, without a Wire, to look at its first
 * timer and at the conditions for creating it and using SRTP.
 */
#include "voice_call/media/dtls/transport.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "voice_call/media/dtls/srtp_session.hpp"
#include "wire.hpp"

namespace voice_call::dtls {
namespace {

using test::Bytes;
using test::Fate;
using test::Wire;
using namespace std::chrono_literals;

// Content types from the first byte of a record; the constants on the next line are message types
// inside a handshake record.
constexpr int handshake = 22, change_cipher_spec = 20, alert = 21;
constexpr int client_hello = 1, server_hello = 2, certificate_message = 11;

Bytes rtp(std::uint16_t seq) {
  Bytes p{0x80, 111, static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq), 0, 0, 0, 0,
          0x13, 0x57, 0x24, 0x68};
  p.resize(80, 0x5a);
  return p;
}

Bytes rtcp() { return {0x80, 201, 0, 1, 0x13, 0x57, 0x24, 0x68}; }

// Each side protects an RTP and an RTCP packet; the other must restore both.
void expect_srtp_between(Wire& wire) {
  auto srtp0 = wire[0].make_srtp();
  auto srtp1 = wire[1].make_srtp();
  // A failed ASSERT in this helper returns from the helper alone; the calling test carries on.
  ASSERT_TRUE(srtp0) << srtp0.message();
  ASSERT_TRUE(srtp1) << srtp1.message();
  // Borrowed pointers: srtp0 and srtp1 own the sessions and outlive the loop.
  SrtpSession* sessions[2] = {srtp0->get(), srtp1->get()};
  for (int from : {0, 1}) {
    SCOPED_TRACE(from);
    SrtpSession& sender = *sessions[from];
    SrtpSession& receiver = *sessions[1 - from];
    Bytes packet = rtp(100);
    ASSERT_TRUE(sender.protect_rtp(packet));
    // Guards against a protect call that reports success but leaves the packet plain, which the
    // round trip below would not notice.
    EXPECT_NE(packet, rtp(100));
    auto status = receiver.unprotect_rtp(packet);
    EXPECT_TRUE(status) << status.message();
    EXPECT_EQ(packet, rtp(100));
    Bytes report = rtcp();
    ASSERT_TRUE(sender.protect_rtcp(report));
    status = receiver.unprotect_rtcp(report);
    EXPECT_TRUE(status) << status.message();
    EXPECT_EQ(report, rtcp());
  }
}

void expect_datagrams_within_mtu(const Wire& wire) {
  for (int side : {0, 1}) {
    for (const auto& d : wire.sent(side)) {
      // Holds for retransmitted flights too, since the wire's record of sent datagrams includes
      // them.
      EXPECT_LE(d.size(), 1200u);
      EXPECT_TRUE(test::whole_records(d));
    }
  }
}

TEST(DtlsTransport, BothRoleAssignmentsConnectAndKeySrtpAlike) {
  for (Role role_0 : {Role::client, Role::server}) {
    SCOPED_TRACE(role_name(role_0));
    Wire wire(role_0);
    wire.start();
    wire.run();
    for (int side : {0, 1}) {
      SCOPED_TRACE(side);
      // States are compared by name so that a mismatch prints readable text next to the failure
      // message.
      EXPECT_EQ(state_name(wire[side].state()), "connected") << wire[side].failure();
      EXPECT_TRUE(wire[side].remote_certificate_verified());
      ASSERT_TRUE(wire[side].srtp_profile());
      EXPECT_EQ(srtp_profile_name(*wire[side].srtp_profile()), "SRTP_AEAD_AES_128_GCM");
      EXPECT_FALSE(wire[side].next_timeout());  // idle once connected
    }
    expect_srtp_between(wire);
    expect_datagrams_within_mtu(wire);
    // The client spoke first, once.
    const int client = role_0 == Role::client ? 0 : 1;
    // Without loss the client sends a single hello. The loss test below relies on this when it
    // takes two as proof of a retransmission.
    EXPECT_EQ(test::count_records(wire.sent(client), handshake, client_hello), 1u);
  }
}

TEST(DtlsTransport, SetsUpDespiteLostDuplicatedAndReorderedDatagrams) {
  struct Case {
    const char* name;
    // From the client's view: side 0 is the client.
    std::function<Fate(int from, std::size_t index, const Bytes&)> policy;
    // The cases with -1 either need no retransmission or leave open which flight is repeated, so
    // they check just the outcome.
    int resent_by;  // the side that must have sent a flight again, or -1
    int content, message;
  };
  // Turns a condition into a policy that drops the first datagram that meets it and delivers
  // everything else, including the retransmission of the one it dropped.
  auto once = [](auto condition) {
    // The flag sits behind a shared_ptr because the lambda's call operator is const and because
    // copies of the std::function must share it. Once used up it stays so, which is why a policy
    // serves a single Wire.
    return [condition, done = std::make_shared<bool>(false)](int from, std::size_t index,
                                                            const Bytes& d) {
      if (*done || !condition(from, index, d)) return Fate::deliver;
      *done = true;
      return Fate::drop;
    };
  };
  const Case cases[] = {
      {"the client's first flight is lost",
       once([](int from, std::size_t, const Bytes&) { return from == 0; }), 0, handshake, client_hello},
      {"the server's first flight is lost",
       once([](int from, std::size_t, const Bytes&) { return from == 1; }), 1, handshake, server_hello},
      {"the client's certificate flight is lost",
       once([](int from, std::size_t, const Bytes& d) {
         // Picks out the flight by its contents instead of its index, so the case does not depend
         // on how many datagrams came before.
         return from == 0 && test::count_records({d}, handshake, certificate_message) == 1;
       }),
       0, handshake, certificate_message},
      {"the server's last flight is lost",
       once([](int from, std::size_t, const Bytes& d) {
         // The server switches to the new keys in its last flight, so this record marks it.
         return from == 1 && test::count_records({d}, change_cipher_spec) == 1;
       }),
       1, change_cipher_spec, -1},
      {"every datagram arrives twice",
       [](int, std::size_t, const Bytes&) { return Fate::duplicate; }, -1, 0, 0},
      {"each datagram arrives after the next one",
       [](int, std::size_t index, const Bytes&) { return index % 2 == 0 ? Fate::hold : Fate::deliver; },
       -1, 0, 0},
      {"every other datagram is lost",
       [](int, std::size_t index, const Bytes&) { return index % 2 == 0 ? Fate::drop : Fate::deliver; },
       -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Side 0 has to be the client here, because the policies tell the two ends apart by side
    // number.
    Wire wire(Role::client, c.policy);
    wire.start();
    wire.run();
    for (int side : {0, 1}) {
      EXPECT_EQ(state_name(wire[side].state()), "connected") << side << ": " << wire[side].failure();
    }
    // Without this check a failed handshake would be reported a second time as missing SRTP keys.
    if (wire[0].state() == State::connected && wire[1].state() == State::connected) {
      expect_srtp_between(wire);
    }
    if (c.resent_by >= 0) {
      // Dropped datagrams are recorded as sent, so the lost flight counts as one and its
      // repetition makes two.
      EXPECT_GE(test::count_records(wire.sent(c.resent_by), c.content, c.message), 2u);
    }
    expect_datagrams_within_mtu(wire);
  }
}

TEST(DtlsTransport, FirstRetransmissionIsNearTheRoundTripNotOpenSslsSecond) {
  struct Case {
    std::optional<std::chrono::milliseconds> rtt;
    std::chrono::milliseconds at_most;
  };
  // The limits are the default of 150 ms, 10 ms raised to the 50 ms floor, and 200 ms times one
  // and a half.
  for (const auto& c : {Case{std::nullopt, 150ms}, Case{10ms, 50ms}, Case{200ms, 300ms}}) {
    SCOPED_TRACE(c.at_most.count());
    // Declared before the transport so that it outlives it: the send callback writes here by
    // reference. The callback copies the bytes out of the span it is given.
    std::vector<Bytes> sent;
    auto made = Transport::create(test::certificate_a(), Role::client, test::certificate_b()->fingerprint(),
                                  [&](std::span<const std::uint8_t> d) { sent.emplace_back(d.begin(), d.end()); });
    ASSERT_TRUE(made) << made.message();
    Transport& client = **made;
    EXPECT_FALSE(client.next_timeout());  // nothing before start
    // Has to come before start, which sends the first flight and sets its timer.
    if (c.rtt) client.set_round_trip(*c.rtt);
    client.start();
    EXPECT_EQ(sent.size(), 1u);
    const auto due = client.next_timeout();
    ASSERT_TRUE(due);
    // Time passing can only make what remains shorter.
    EXPECT_LE(*due - std::chrono::steady_clock::now(), c.at_most);
  }
}

TEST(DtlsTransport, GivesUpWhenTheOtherSideNeverAnswers) {
  Wire wire(Role::client, [](int, std::size_t, const Bytes&) { return Fate::drop; });
  // Set before start; one second keeps the test quick, and the failure text below names this same
  // limit.
  wire.configure = [](Transport& t) { t.set_time_limit(1s); };
  wire.start();
  wire.run();
  for (int side : {0, 1}) {
    SCOPED_TRACE(side);
    EXPECT_EQ(state_name(wire[side].state()), "failed");
    EXPECT_EQ(wire[side].failure(), "The secure connection was not set up within 1 second");
    EXPECT_FALSE(wire[side].next_timeout());
    EXPECT_FALSE(wire[side].make_srtp());
  }
  // Timers of 50, 100, 200, 400 ms: five sends in the second, at least two
  // however slow the machine.
  EXPECT_GE(test::count_records(wire.sent(0), handshake, client_hello), 2u);
  // The server speaks only after hearing a client hello, and none arrives. It still has to fail by
  // its own time limit.
  EXPECT_TRUE(wire.sent(1).empty());
}

TEST(DtlsTransport, RefusesACertificateThatIsNotTheOneDescribed) {
  struct Case {
    const char* name;
    int checking;  // the side given `expected`
    Role role_0;
    std::function<sdp::Fingerprint(const Wire&)> expected;
    bool connects;
  };
  // A freshly generated certificate supplies the wrong fingerprint. Both ends still present their
  // own certificates; what changes is the expectation of the checking side.
  const auto other = [](const Wire&) { return Certificate::generate().value()->fingerprint(); };
  const Case cases[] = {
      {"the server is shown another certificate", 1, Role::client, other, false},
      {"the client is shown another certificate", 0, Role::client, other, false},
      {"a server on side 0", 0, Role::server, other, false},
      {"a hash we do not know", 1, Role::client,
       [](const Wire& w) { return sdp::Fingerprint{"md5", w.certificate(0)->fingerprint().value}; }, false},
      {"no fingerprint", 1, Role::client, [](const Wire&) { return sdp::Fingerprint{}; }, false},
      {"one digit changed", 0, Role::client,
       [](const Wire& w) {
         auto f = w.certificate(1)->fingerprint();
         // Replaces the last digit with 0, or with 1 if it was already 0, so the value is certain
         // to differ.
         f.value.back() = f.value.back() == '0' ? '1' : '0';
         return f;
       },
       false},
      {"the right one in lower case", 1, Role::client,
       [](const Wire& w) {
         auto f = w.certificate(0)->fingerprint();
         // Hex digits mean the same in either case, so the comparison must ignore it.
         std::transform(f.value.begin(), f.value.end(), f.value.begin(), ::tolower);
         return f;
       },
       true},
      {"the right one in sha-1", 0, Role::client,
       [](const Wire& w) { return *fingerprint_of(w.certificate(1)->x509(), "sha-1"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire wire(c.role_0);
    // The expectation may be computed from the wire's own certificates, so the Wire must exist
    // first, and it must be in place before the handshake starts.
    wire.expect(c.checking, c.expected(wire));
    wire.start();
    wire.run();
    Transport& checker = wire[c.checking];
    Transport& shown = wire[1 - c.checking];
    if (c.connects) {
      EXPECT_EQ(state_name(checker.state()), "connected") << checker.failure();
      EXPECT_TRUE(checker.remote_certificate_verified());
      continue;
    }
    EXPECT_EQ(state_name(checker.state()), "failed");
    EXPECT_EQ(checker.failure(), certificate_mismatch);
    EXPECT_FALSE(checker.remote_certificate_verified());
    // A refused certificate must yield no SRTP keys, however far the handshake got.
    EXPECT_FALSE(checker.make_srtp());
    // The other side hears an alert and fails too, with the handshake's own words.
    EXPECT_EQ(state_name(shown.state()), "failed");
    EXPECT_NE(shown.failure(), certificate_mismatch);
    EXPECT_FALSE(shown.failure().empty());
    // The content type stays readable in the record header even when the body is encrypted, so the
    // alert can be counted from outside.
    EXPECT_GE(test::count_records(wire.sent(c.checking), alert), 1u);
  }
}

// Gives each test a pair that has finished its handshake over a wire with the default policy. A
// failed assertion in SetUp skips the test body.
class ConnectedTransports : public testing::Test {
 protected:
  void SetUp() override {
    wire.start();
    wire.run();
    ASSERT_EQ(wire[0].state(), State::connected) << wire[0].failure();
    ASSERT_EQ(wire[1].state(), State::connected) << wire[1].failure();
  }
  Wire wire{Role::client};
};

TEST_F(ConnectedTransports, CloseSendsCloseNotifyOnceAndThePeerCloses) {
  // Counts from here because the handshake has already filled the list.
  const std::size_t before = wire.sent(0).size();
  wire[0].close();
  EXPECT_EQ(state_name(wire[0].state()), "closed");
  EXPECT_EQ(wire.sent(0).size(), before + 1);
  wire[0].close();
  // A second close changes nothing and sends nothing.
  EXPECT_EQ(wire.sent(0).size(), before + 1);
  // Carries the close_notify to side 1, which has not seen it until now.
  wire.run();
  EXPECT_EQ(state_name(wire[1].state()), "closed");
  // An orderly close leaves no failure text, which sets it apart from a handshake that went wrong.
  EXPECT_TRUE(wire[1].failure().empty());
  EXPECT_FALSE(wire[0].make_srtp());
  EXPECT_FALSE(wire[1].make_srtp());
  EXPECT_FALSE(wire[0].next_timeout());
}

TEST(DtlsTransport, StrayRecordsDoNotEndTheCall) {
  struct Case {
    const char* name;
    // Gets the Wire because the last two cases replay datagrams that the client really sent in
    // that handshake.
    std::function<Bytes(const Wire&)> stray;
  };
  const Case cases[] = {
      // OpenSSL alone ends the association on this one (see record_guard.hpp).
      {"application data too short to be sealed",
       [](const Wire&) { return Bytes{23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 4, 1, 2, 3, 4}; }},
      {"an alert too short to be sealed, behind a whole record",
       [](const Wire&) {
         // The first record has an empty body and does not count as short, so the check must step
         // over it to find the alert with 2 body bytes behind it.
         return Bytes{23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 0,
                      21, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 10, 0, 2, 2, 40};
       }},
      {"application data of a plausible size", [](const Wire&) {
         Bytes b{23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 0, 9, 0, 40};
         // 40 bytes exceed the 24 that AES-GCM needs at least, so length alone does not give this
         // record away; its filler fails authentication instead.
         b.resize(13 + 40, 0x33);
         return b;
       }},
      {"a handshake record of the first epoch",
       [](const Wire&) { return Bytes{22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}; }},
      {"a truncated header", [](const Wire&) { return Bytes{22, 0xfe}; }},
      {"a record of a later epoch",
       [](const Wire&) { return Bytes{22, 0xfe, 0xfd, 0, 7, 0, 0, 0, 0, 0, 1, 0, 2, 1, 2}; }},
      {"the client's first flight again", [](const Wire& w) { return w.sent(0).front(); }},
      {"the client's last flight again", [](const Wire& w) { return w.sent(0).back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case, so that one stray record cannot hide the effect of another.
    Wire wire(Role::client);
    wire.start();
    wire.run();
    ASSERT_EQ(wire[1].state(), State::connected) << wire[1].failure();
    // Goes straight into the server, past the wire and its policy.
    wire[1].receive(c.stray(wire));
    // Delivers whatever the server sends in answer, so that the client's state is checked after it
    // too.
    wire.run();
    EXPECT_EQ(state_name(wire[1].state()), "connected") << wire[1].failure();
    EXPECT_EQ(state_name(wire[0].state()), "connected") << wire[0].failure();
    // A connected state is not enough: both ends must still produce matching SRTP keys.
    expect_srtp_between(wire);
  }
}

TEST(DtlsTransport, SrtpIsOnlyForAConnectedTransport) {
  auto made = Transport::create(test::certificate_a(), Role::server, test::certificate_b()->fingerprint(),
                                [](std::span<const std::uint8_t>) {});
  ASSERT_TRUE(made);
  // Called before start, so no handshake has produced any keys yet.
  auto srtp = (*made)->make_srtp();
  ASSERT_FALSE(srtp);
  EXPECT_EQ(srtp.message(), "The secure connection is not set up");
  (*made)->start();  // a server waits to be spoken to
  EXPECT_EQ(state_name((*made)->state()), "connecting");
  // Creation reports a missing certificate or send callback as an error instead of returning a
  // transport that could not work.
  EXPECT_FALSE(Transport::create(nullptr, Role::client, {}, [](std::span<const std::uint8_t>) {}));
  EXPECT_FALSE(Transport::create(test::certificate_a(), Role::client, {}, nullptr));
}

}  // namespace
}  // namespace voice_call::dtls
