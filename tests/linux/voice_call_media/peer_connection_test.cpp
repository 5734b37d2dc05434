/*
 * Connects pairs of peer connections to each other inside one process, with a STUN server of the
 * fixture's own, and checks negotiation, audio, loss, closing and the release of resources. The
 * tests that need a call take the same path: two TestPeers are made, negotiate runs to its end on
 * the runtime, and eventually polls until both handlers report Connected; only then does the test
 * use the tracks. Thread and descriptor counts cover the whole process, so they are compared with
 * a baseline taken earlier in the same test.
 */
#include "voice_call/media/peer_connection.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>

#include "media_fixtures.hpp"
#include "peer_harness.hpp"
#include "support/own_threads.hpp"
#include "support/stun_server.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "voice_call/media/rtp_packet.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;
using media_test::eventually;
using media_test::TestPeer;

// SDP lines end in CRLF and getline splits at the LF, so the CR is cut off here; otherwise
// comparisons with whole lines would fail. The prefix is looked for at position 0 only, so a match
// further along a line does not count.
std::vector<std::string> lines_starting(const std::string& sdp, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(sdp);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

bool connected(const TestPeer& peer) { return peer.handler.state() == PeerState::Connected; }
// Either state counts as lost, so a test need not depend on which of the two a poll happens to
// see.
bool gone(const TestPeer& peer) {
  auto s = peer.handler.state();
  return s == PeerState::Disconnected || s == PeerState::Failed;
}

// The order of the members matters: config_ reads the host and port of stun_, which must exist by
// then. Peers are locals of the test bodies, so they are gone before the runtime and the STUN
// server are destroyed.
class PeerConnectionTest : public ::testing::Test {
 protected:
  test_support::StunServer stun_;
  platform::Runtime runtime_{2};
  PeerConfiguration config_ = make_configuration(stun_.host(), stun_.port());
};

// Counts whole names only. The list is wrapped to begin with a comma and space and end with a
// comma, so its first and last names match like the others. Neighbours share a comma, which is why
// the search resumes one character on: in ", x, x," the matches are at 0 and 3.
std::size_t threads_named(const std::string& name) {
  const std::string names = ", " + test_support::thread_names() + ",";
  std::size_t n = 0;
  for (auto at = names.find(", " + name + ","); at != std::string::npos;
       at = names.find(", " + name + ",", at + 1))
    ++n;
  return n;
}

TEST_F(PeerConnectionTest, NegotiatesOneOpusStreamWithItsOwnSsrcAndConnects) {
  // GLib's worker thread ("gmain") is started once per process by GIO and
  // stays; every other thread of a call belongs to a connection.
  const auto own_threads = [] {
    return static_cast<std::size_t>(test_support::thread_count()) - threads_named("gmain");
  };
  // Taken before the peers exist, so threads the fixture has already started are in the baseline
  // and only those of the two connections come on top.
  const std::size_t threads_before = own_threads();
  TestPeer caller(runtime_, config_), callee(runtime_, config_);
  ASSERT_TRUE(caller.connection->local_description() == std::nullopt);
  auto negotiated = runtime_.block_on(media_test::negotiate(caller, callee));
  ASSERT_TRUE(negotiated) << negotiated.message();
  EXPECT_EQ(caller.sent.type, "offer");
  EXPECT_EQ(callee.sent.type, "answer");

  for (const TestPeer* peer : {&caller, &callee}) {
    const std::string& sdp = peer->sent.sdp;
    SCOPED_TRACE(sdp);
    const auto media = lines_starting(sdp, "m=");
    ASSERT_EQ(media.size(), 1u);
    // regex_match has to cover the whole line, so a second payload type after 111 would fail here.
    EXPECT_TRUE(std::regex_match(media[0], std::regex("m=audio [0-9]+ UDP/TLS/RTP/SAVPF 111")))
        << media[0];
    EXPECT_EQ(lines_starting(sdp, "a=rtpmap:"),
              std::vector<std::string>{"a=rtpmap:111 OPUS/48000/2"});
    EXPECT_TRUE(lines_starting(sdp, "a=fmtp:").empty());
    EXPECT_EQ(lines_starting(sdp, "a=sendrecv").size(), 1u);
    // Every device picks its own SSRC; none sends the one the protocol fixed.
    const std::string ssrc = "a=ssrc:" + std::to_string(peer->track->ssrc()) + " ";
    // The space that ends the prefix keeps SSRC 123 from matching a line for 1234.
    EXPECT_EQ(lines_starting(sdp, ssrc + "msid:quorbit-r1e-stream ").size(), 1u);
    EXPECT_TRUE(lines_starting(sdp, "a=ssrc:324478056 ").empty());
    // The description carries its candidates, UDP ones only.
    const auto candidates = lines_starting(sdp, "a=candidate:");
    EXPECT_FALSE(candidates.empty());
    for (const auto& c : candidates) EXPECT_NE(c.find(" UDP "), std::string::npos) << c;
  }
  EXPECT_NE(caller.track->ssrc(), callee.track->ssrc());

  ASSERT_TRUE(eventually([&] { return connected(caller) && connected(callee); }));
  // Each connection's sockets, handshake and SRTP run on one thread of its own.
  EXPECT_EQ(threads_named("call-net"), 2u) << test_support::thread_names();
  EXPECT_EQ(own_threads(), threads_before + 2) << test_support::thread_names();
  // A side's remote track appears with the other side's first packet.
  auto packet = media_test::opus_tone_packets(440, 1)[0];
  for (TestPeer* peer : {&caller, &callee}) {
    // The timestamp advances by 960 per packet, which is 20 ms at 48 kHz: 0, 960, 1920.
    for (std::uint16_t i = 0; i < 3; ++i) {
      auto bytes = build_rtp(111, i, i * 960u, peer->track->ssrc(), packet);
      EXPECT_TRUE(peer->track->write_rtp(bytes));
    }
  }
  for (TestPeer* peer : {&caller, &callee}) {
    auto remote = runtime_.block_on(peer->handler.wait_track(30s));
    ASSERT_NE(remote, nullptr);
    auto event = runtime_.block_on(remote->next_event());
    // The event may also be the end of the track; get_if then gives null and the test stops before
    // reading a packet that is not there.
    auto* received = std::get_if<RtpPacket>(&event);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->payload, packet);
    EXPECT_EQ(received->payload_type, 111);
    EXPECT_NE(received->ssrc, peer->track->ssrc());  // the other side's
  }
}

TEST_F(PeerConnectionTest, CarriesAudioBothWaysAndMutedAudioArrivesAsSilence) {
  TestPeer caller(runtime_, config_), callee(runtime_, config_);
  auto negotiated = runtime_.block_on(media_test::negotiate(caller, callee));
  ASSERT_TRUE(negotiated) << negotiated.message();
  ASSERT_TRUE(eventually([&] { return connected(caller) && connected(callee); }));

  media_test::MediaSide caller_media(runtime_, caller, 440);
  media_test::MediaSide callee_media(runtime_, callee, 1000);
  caller_media.listen();
  callee_media.listen();

  // Two seconds of audio each way.
  ASSERT_TRUE(eventually([&] {
    return caller_media.counts().received >= 100 && callee_media.counts().received >= 100;
  }));
  // The two sides send different tones, so a side that heard its own audio would fail the
  // frequency check.
  const struct {
    const char* name;
    media_test::MediaSide& side;
    double expected_hz;
  } listeners[] = {{"the callee hears the caller", callee_media, 440},
                   {"the caller hears the callee", caller_media, 1000}};
  for (const auto& l : listeners) {
    SCOPED_TRACE(l.name);
    const Counts counts = l.side.counts();
    // A packet holds one frame of 960 samples. This is a lower bound, so additional samples do not
    // fail it.
    EXPECT_GE(counts.decoded_samples, counts.received * 960);
    EXPECT_GT(counts.nonzero_samples, counts.decoded_samples / 2);
    // Skip the first half second: the decoder is still settling.
    auto heard = l.side.heard(24000);
    ASSERT_GE(heard.size(), 48000u);
    // Exactly one second at 48 kHz is analysed for either side.
    heard.resize(48000);
    EXPECT_NEAR(media_test::dominant_frequency(heard), l.expected_hz, 10);
  }
  EXPECT_GE(caller_media.counts().sent, 100u);
  EXPECT_GE(callee_media.counts().sent, 100u);

  caller_media.mute(true);
  // Packets already on their way still carry sound; after those, only silence.
  const auto at_mute = callee_media.counts().received;
  // Fifteen packets of 20 ms give the sound still on its way 300 ms to run out before the
  // snapshots below are taken.
  ASSERT_TRUE(eventually([&] { return callee_media.counts().received >= at_mute + 15; }));
  const Counts before = callee_media.counts();
  const std::size_t heard_before = callee_media.heard_size();
  const auto sent_before = caller_media.counts().sent;
  ASSERT_TRUE(eventually([&] { return callee_media.counts().received >= before.received + 50; }));
  const Counts after = callee_media.counts();
  auto silence = callee_media.heard(heard_before);
  ASSERT_GE(silence.size(), 50u * 960);
  // libopus 1.3.1 decodes a fresh encoder's digital silence to a few samples
  // of one 16-bit step (2^-15) per frame; nothing louder than that arrives.
  float loudest = 0;
  for (float x : silence) loudest = std::max(loudest, std::fabs(x));
  // The small addition leaves room for float rounding around the one step that is allowed.
  EXPECT_LE(loudest, 1.0f / 32768 + 1e-7f);
  EXPECT_LT(media_test::magnitude_at(silence, 440), 1e-6);
  // Six nonzero samples are allowed per packet: over 50 packets that is 300 out of 48000.
  EXPECT_LE(after.nonzero_samples - before.nonzero_samples, 6 * (after.received - before.received));
  // The limit is 40 although 50 packets arrived, because some of those may have been counted as
  // sent before the snapshot.
  EXPECT_GT(caller_media.counts().sent, sent_before + 40);  // muted audio is still sent

  caller_media.mute(false);
  const auto at_unmute = callee_media.counts();
  ASSERT_TRUE(eventually([&] { return callee_media.counts().received >= at_unmute.received + 25; }));
  // Of the 25 packets waited for, 10 full frames must be sound, 9600 samples, so silence still in
  // flight at the unmute does not fail the check.
  EXPECT_GT(callee_media.counts().nonzero_samples, at_unmute.nonzero_samples + 10 * 960);
  EXPECT_TRUE(caller_media.errors().empty());
  EXPECT_TRUE(callee_media.errors().empty());
}

// Packets go into the stack on the writer's own thread; until the stream is
// negotiated the stack holds its input back, which must not hold the writer.
TEST_F(PeerConnectionTest, PacketsWrittenBeforeNegotiationAreDroppedWithoutWaiting) {
  TestPeer caller(runtime_, config_), callee(runtime_, config_);
  const auto packet = media_test::opus_tone_packets(440, 1)[0];
  // The write runs on a thread of its own so that a blocked one shows as a timeout below instead
  // of hanging the test here.
  auto early = std::async(std::launch::async, [&] {
    return caller.track->write_rtp(build_rtp(111, 0, 0, caller.track->ssrc(), packet));
  });
  const bool prompt = early.wait_for(10s) == std::future_status::ready;
  // Negotiating releases a write that is held.
  auto negotiated = runtime_.block_on(media_test::negotiate(caller, callee));
  // Asserted only after negotiating. A future from std::async waits for its task when destroyed,
  // so leaving the test while the write was still held would hang it.
  ASSERT_TRUE(prompt) << "the write waited for negotiation";
  // A dropped packet is reported to the writer as success.
  EXPECT_TRUE(early.get());

  // Once connected, the same track carries packets as usual.
  ASSERT_TRUE(negotiated) << negotiated.message();
  ASSERT_TRUE(eventually([&] { return connected(caller) && connected(callee); }));
  // Numbering starts at 1, which leaves sequence 0 to identify the early packet at the other end.
  for (std::uint16_t i = 1; i <= 3; ++i)
    ASSERT_TRUE(caller.track->write_rtp(build_rtp(111, i, i * 960u, caller.track->ssrc(), packet)));
  auto remote = runtime_.block_on(callee.handler.wait_track(30s));
  ASSERT_NE(remote, nullptr);
  auto event = runtime_.block_on(remote->next_event());
  auto* received = std::get_if<RtpPacket>(&event);
  ASSERT_NE(received, nullptr);
  EXPECT_GE(received->sequence, 1);  // the early packet never went out
}

TEST_F(PeerConnectionTest, ReportsTheLossOfTheOtherSide) {
  TestPeer caller(runtime_, config_);
  {
    TestPeer callee(runtime_, config_);
    auto negotiated = runtime_.block_on(media_test::negotiate(caller, callee));
    ASSERT_TRUE(negotiated) << negotiated.message();
    ASSERT_TRUE(eventually([&] { return connected(caller) && connected(callee); }));
  }  // the callee is gone without a word
  // The clock starts when the callee's destructor has returned. The 40 s limit below lies between
  // the two timeouts, so falling back to the longer one fails the test.
  const auto vanished = std::chrono::steady_clock::now();
  // Consent freshness (RFC 7675) gives up 10 s after the last answered check;
  // without it libnice would wait 50 s.
  EXPECT_TRUE(eventually([&] { return gone(caller); }, 40s))
      << "state " << state_name(caller.handler.state());
  // The time is recorded in the test report, not judged.
  RecordProperty("noticed_after_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - vanished)
                                      .count()));
}

TEST_F(PeerConnectionTest, ClosingEndsTheStreamsAndDetachesTheTrack) {
  TestPeer caller(runtime_, config_), callee(runtime_, config_);
  auto negotiated = runtime_.block_on(media_test::negotiate(caller, callee));
  ASSERT_TRUE(negotiated) << negotiated.message();
  ASSERT_TRUE(eventually([&] { return connected(caller) && connected(callee); }));
  auto packet = build_rtp(111, 0, 0, callee.track->ssrc(), media_test::opus_tone_packets(440, 1)[0]);
  for (std::uint16_t i = 0; i < 3; ++i) {
    auto bytes = build_rtp(111, i, i * 960u, callee.track->ssrc(),
                           media_test::opus_tone_packets(440, 1)[0]);
    ASSERT_TRUE(callee.track->write_rtp(bytes));
  }
  // The remote track is fetched before the close, so that the test holds one across it and can see
  // how it ends.
  auto remote = runtime_.block_on(caller.handler.wait_track(30s));
  ASSERT_NE(remote, nullptr);

  // A limit far below what stopping takes: close returns anyway.
  const auto start = std::chrono::steady_clock::now();
  runtime_.block_on(caller.connection->close(1ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // After a close the write fails with a message, unlike a write before negotiation, which is
  // dropped and reported as success.
  auto write = caller.track->write_rtp(packet);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.message(), "The audio track is not connected");
  // The stream is over at once, packets still queued or not.
  EXPECT_TRUE(std::holds_alternative<TrackEnded>(runtime_.block_on(remote->next_event())));
  // Asking about gathering after the close gets an answer too, and it is that gathering was
  // stopped.
  EXPECT_EQ(runtime_.block_on(caller.handler.wait_gathering(10s)), GatheringOutcome::stopped);
  runtime_.block_on(caller.connection->close());  // a second close is harmless
}

TEST_F(PeerConnectionTest, ReportsTheStacksErrorsForBadDescriptions) {
  TestPeer peer(runtime_, config_);
  const struct {
    const char* name;
    SessionDescription description;
  } cases[] = {
      {"an answer without an offer", {"answer", "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"}},
      {"an unknown type", {"pranswer", "v=0\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = runtime_.block_on(peer.connection->set_remote_description(c.description));
    ASSERT_FALSE(set);
    EXPECT_FALSE(set.message().empty());
  }
  // The coroutine reaches peer through the lambda object, which is a temporary. It lives until the
  // end of this full expression, and so until block_on has returned; a coroutine kept for later
  // would refer to a dead object.
  auto answer_error = runtime_.block_on([&]() -> asio::awaitable<std::optional<std::string>> {
    auto answer = co_await peer.connection->create_answer();
    if (answer) co_return std::nullopt;
    co_return answer.message();
  }());
  // An empty optional means that create_answer succeeded, so a value is required here: both
  // descriptions above were refused and there is no offer to answer.
  ASSERT_TRUE(answer_error);
  EXPECT_FALSE(answer_error->empty());
}

}  // namespace
}  // namespace voice_call

namespace voice_call {
namespace {

// For /proc/self/fd the count includes the descriptor that the iteration itself opens. It does so
// on each call, so two counts can still be compared.
std::size_t entries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// One whole call's worth of connection: negotiated, connected, audio both
// ways, closed and released.
void one_call(platform::Runtime& runtime, const PeerConfiguration& config) {
  TestPeer caller(runtime, config), callee(runtime, config);
  auto negotiated = runtime.block_on(media_test::negotiate(caller, callee));
  // A failed ASSERT leaves only this function, so the callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  ASSERT_TRUE(negotiated) << negotiated.message();
  ASSERT_TRUE(eventually([&] { return connected(caller) && connected(callee); }));
  {
    // The media sides are still running when the connections close. They are destroyed at the end
    // of this block, before the peers they refer to.
    media_test::MediaSide a(runtime, caller, 440), b(runtime, callee, 1000);
    a.listen();
    b.listen();
    ASSERT_TRUE(eventually([&] { return a.counts().received >= 10 && b.counts().received >= 10; }));
    runtime.block_on(caller.connection->close());
    runtime.block_on(callee.connection->close());
  }
}

TEST_F(PeerConnectionTest, ReleasedConnectionsLeaveNoThreadsOrSocketsBehind) {
  // The first call makes what the process keeps (its certificate, libsrtp).
  ASSERT_NO_FATAL_FAILURE(one_call(runtime_, config_));
  // Threads and sockets of the first call that are still winding down would raise the baseline and
  // could hide a leak of the same size.
  std::this_thread::sleep_for(500ms);
  const int threads = test_support::thread_count();
  const std::size_t fds = entries("/proc/self/fd");
  for (int call = 0; call < 3; ++call) ASSERT_NO_FATAL_FAILURE(one_call(runtime_, config_));
  // Polled, because threads may end a little after close returns. Three more calls must not raise
  // the count at all, and a lower one is fine.
  EXPECT_TRUE(eventually([&] { return test_support::thread_count() <= threads; }, 20s))
      << test_support::thread_count() << " threads, " << threads
      << " after the first call: " << test_support::thread_names();
  EXPECT_TRUE(eventually([&] { return entries("/proc/self/fd") <= fds; }, 10s))
      << entries("/proc/self/fd") << " descriptors, " << fds << " after the first call";
}

// coturn on the sandbox's address with one long-term user, UDP only.
class StoppableRelay {
 public:
  static constexpr unsigned short port = 3478;
  static constexpr const char* address = "192.0.2.1";

  StoppableRelay() {
    const auto config = dir_ / "turnserver.conf";
    // The file holds the relay user's password in plain text, so it is readable by its owner only.
    test_support::write_file(
        config,
        std::string("listening-ip=") + address + "\nrelay-ip=" + address + "\nlistening-port=" +
            std::to_string(port) + "\nmin-port=49152\nmax-port=49200\nlt-cred-mech\nuser=ann:secret\n"
            "realm=quorbit.test\nno-tls\nno-dtls\nno-tcp\nno-cli\nno-rfc5780\nno-multicast-peers\n"
            "fingerprint\nno-stdout-log\nlog-file=" + (dir_ / "turn.log").string() +
            "\npidfile=" + (dir_ / "turn.pid").string() + "\nuserdb=" + (dir_ / "turndb").string() + "\n",
        0600);
    auto child = platform::Child::spawn({"/usr/bin/turnserver", "-c", config.string()},
                                        platform::Stream::null, platform::Stream::null,
                                        platform::Stream::null);
    // If the constructor throws, the destructor does not run, so the destructor can use server_
    // without checking that it has a value.
    if (!child) throw std::runtime_error("cannot start turnserver: " + child.message());
    server_.emplace(std::move(child.value()));
  }
  // A stopped process acts on no signal but SIGKILL until it is continued, so SIGCONT goes first
  // and the kill works whether or not stop() was called.
  ~StoppableRelay() {
    ::kill(server_->pid(), SIGCONT);
    server_->kill();
  }
  // Whether its UDP socket is bound (this namespace's /proc/net/udp).
  static bool listening() {
    std::ifstream in("/proc/net/udp");
    // The kernel prints the address as one hex number, so on a little-endian machine its bytes
    // come out reversed: C0, which is 192, stands last. The port reads normally: 0x0D96 is 13 *
    // 256 + 150 = 3478.
    const std::string bound = "010200C0:0D96";  // 192.0.2.1:3478, as the kernel prints it
    for (std::string line; std::getline(in, line);)
      if (line.find(bound) != std::string::npos) return true;
    return false;
  }
  // SIGSTOP leaves the process and its bound socket in place, so requests arrive and go
  // unanswered. Killing it would free the port, and the kernel could then refuse packets at once,
  // which is not the silence wanted here.
  void stop() { ::kill(server_->pid(), SIGSTOP); }
  TurnServer relay() const { return {address, port, TurnTransport::udp, "ann", "secret"}; }

 private:
  // Declared before server_ and so destroyed after it: the directory with the server's
  // configuration and log outlives the child object.
  test_support::TempDir dir_;
  std::optional<platform::Child> server_;
};

// A relay that stops answering (the network went away) must not keep the
// closed connection's sockets: its deallocation goes unanswered, and the
// close still ends and frees everything.
TEST_F(PeerConnectionTest, ClosingWithASilentRelayLeavesNoSocketsBehind) {
  // What the process keeps after a first call must exist before the baseline, also when this test
  // runs alone.
  ASSERT_NO_FATAL_FAILURE(one_call(runtime_, config_));
  StoppableRelay relay;
  ASSERT_TRUE(eventually([] { return StoppableRelay::listening(); }, 10s)) << "coturn did not start";
  std::this_thread::sleep_for(500ms);
  // Counted after the relay has started, so whatever this process holds open for the child is part
  // of the baseline.
  const std::size_t fds = entries("/proc/self/fd");
  PeerConfiguration config = make_configuration(stun_.host(), stun_.port(), {relay.relay()});
  {
    TestPeer caller(runtime_, config), callee(runtime_, config);
    auto negotiated = runtime_.block_on(media_test::negotiate(caller, callee));
    ASSERT_TRUE(negotiated) << negotiated.message();
    ASSERT_FALSE(lines_starting(caller.sent.sdp, "a=candidate").empty());
    // A relay candidate proves that the relay granted an allocation. Without one there would be
    // nothing to deallocate, and the test would pass without exercising that path.
    ASSERT_NE(caller.sent.sdp.find(" typ relay "), std::string::npos) << caller.sent.sdp;
    ASSERT_TRUE(eventually([&] { return connected(caller) && connected(callee); }));
    // The relay goes silent after the connection is up and before either side closes, so the
    // deallocation is what gets no answer.
    relay.stop();
    runtime_.block_on(caller.connection->close());
    runtime_.block_on(callee.connection->close());
  }
  // Checked after the peers are destroyed, with time for the unanswered requests to be given up.
  EXPECT_TRUE(eventually([&] { return entries("/proc/self/fd") <= fds; }, 15s))
      << entries("/proc/self/fd") << " descriptors, " << fds << " before the call";
}

}  // namespace
}  // namespace voice_call
