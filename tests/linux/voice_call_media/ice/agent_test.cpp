/*
 * Runs real ICE agents, each on a network loop of its own, and checks how they gather, take remote
 * candidates, connect and carry data. A test hands work to the loop thread through Side::run and
 * blocks for the result. Events come back through update, which changes the recorded state under a
 * lock and wakes Side::wait. Connecting takes a fixed order: set the roles, gather on both sides,
 * exchange credentials and candidates, then wait for the connected state before sending.
 */
#include "voice_call/media/ice/agent.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <type_traits>

#include "support/stun_server.hpp"
#include "voice_call/media/ice/net_loop.hpp"

namespace voice_call::ice {
namespace {

using namespace std::chrono_literals;

// One agent on a loop of its own, recording what it reports.
class Side {
 public:
  explicit Side(const PeerConfiguration& config) {
    run([&] {
      AgentEvents events;
      events.gathering_done = [this] { update([&] { gathered_ = true; }); };
      events.state = [this](IceState s) { update([&] { states_.push_back(s); }); };
      events.datagram = [this](std::span<const std::uint8_t> d) {
        update([&] { received_.emplace_back(d.begin(), d.end()); });
      };
      auto made = Agent::create(loop_.context(), config, std::move(events));
      // Thrown on the loop but caught by the packaged task in run, so it comes out of the
      // constructor on the test's thread.
      if (!made) throw std::runtime_error(made.message());
      agent_ = std::move(*made);
    });
  }
  ~Side() {
    // Released on the loop while it still runs; left to the member's own destructor, the agent
    // would go on whichever thread destroys the Side.
    run([&] { agent_.reset(); });
  }

  // Runs `work` on the loop and waits for it.
  template <class F>
  std::invoke_result_t<F&> run(F work) {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
    auto done = task.get_future();
    loop_.invoke([&task] { task(); });
    // Blocks until the work has run, then returns its result or rethrows its exception.
    return done.get();
  }
  Agent& agent() { return *agent_; }

  // The condition runs with lock_ held, so it may use gathered, reached and received, which take
  // no lock, but not states, which would lock the same mutex again. Returns false if the condition
  // still fails at the limit.
  bool wait(const std::function<bool()>& condition, std::chrono::seconds limit = 20s) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, condition);
  }
  bool gathered() const { return gathered_; }
  bool reached(IceState s) const { return std::find(states_.begin(), states_.end(), s) != states_.end(); }
  const std::vector<std::vector<std::uint8_t>>& received() const { return received_; }
  // Returns a copy made under the lock, for use outside a wait, as in a failure message.
  std::vector<IceState> states() {
    std::lock_guard guard(lock_);
    return states_;
  }

 private:
  template <class F>
  void update(F change) {
    {
      std::lock_guard guard(lock_);
      change();
    }
    // Notified after the lock is released, so a woken waiter does not at once block on it.
    changed_.notify_all();
  }

  // Declared before the agent, so it is built first and destroyed after it.
  NetLoop loop_;
  std::unique_ptr<Agent> agent_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool gathered_ = false;
  std::vector<IceState> states_;
  std::vector<std::vector<std::uint8_t>> received_;
};

PeerConfiguration no_servers() { return PeerConfiguration{StunServer{"", 0}, {}}; }

std::vector<std::string> gather(Side& side) {
  side.run([&] { side.agent().gather(); });
  // EXPECT, since ASSERT cannot leave a function that returns a value; after a timeout the caller
  // still gets a list.
  EXPECT_TRUE(side.wait([&] { return side.gathered(); })) << "gathering never ended";
  return side.agent().local_candidates();
}

TEST(IceAgent, TwoAgentsConnectAndCarryDatagramsBothWays) {
  Side offerer(no_servers()), answerer(no_servers());
  // ICE needs one controlling side, which picks the pair to use, so the two are given opposite
  // roles.
  offerer.run([&] { offerer.agent().set_controlling(true); });
  answerer.run([&] { answerer.agent().set_controlling(false); });
  const auto offer_candidates = gather(offerer);
  const auto answer_candidates = gather(answerer);
  ASSERT_FALSE(offer_candidates.empty());
  for (const auto& c : offer_candidates) {
    // Searching backwards from position 0 can match only there, so this tests the prefix.
    EXPECT_EQ(c.rfind("candidate:", 0), 0u) << c;  // the attribute value, no "a="
    EXPECT_NE(c.find(" UDP "), std::string::npos) << c;
    EXPECT_NE(c.find(" typ host"), std::string::npos) << c;
  }
  const Credentials offer_credentials = offerer.agent().local_credentials();
  const Credentials answer_credentials = answerer.agent().local_credentials();
  EXPECT_FALSE(offer_credentials.ufrag.empty());
  EXPECT_NE(offer_credentials.pwd, answer_credentials.pwd);

  // The result is the number of candidates taken; equal to the list's size, it means none was
  // skipped.
  EXPECT_EQ(answerer.run([&] { return answerer.agent().set_remote(offer_credentials, offer_candidates); }),
            offer_candidates.size());
  EXPECT_EQ(offerer.run([&] { return offerer.agent().set_remote(answer_credentials, answer_candidates); }),
            answer_candidates.size());
  for (Side* side : {&offerer, &answerer})
    ASSERT_TRUE(side->wait([&] { return side->reached(IceState::connected); }))
        << "states seen: " << side->states().size();
  // states_ keeps the whole history, so checking is still found after the agent has moved on to
  // connected.
  EXPECT_TRUE(offerer.reached(IceState::checking));

  const std::vector<std::uint8_t> ping{128, 111, 0, 1}, pong{20, 254, 253, 0};
  ASSERT_TRUE(offerer.run([&] { return offerer.agent().send(ping); }));
  ASSERT_TRUE(answerer.run([&] { return answerer.agent().send(pong); }));
  ASSERT_TRUE(answerer.wait([&] { return !answerer.received().empty(); }));
  ASSERT_TRUE(offerer.wait([&] { return !offerer.received().empty(); }));
  EXPECT_EQ(answerer.received().front(), ping);
  EXPECT_EQ(offerer.received().front(), pong);
}

// Candidates travel inside descriptions that browsers and other stacks
// write: what libnice cannot use is skipped, the rest taken.
TEST(IceAgent, TakesTheCandidatesItCanUseAndSkipsTheRest) {
  Side side(no_servers());
  // Only the first two are usable. They also show that a lowercase transport and trailing
  // attributes such as the generation do not rule a line out.
  const std::vector<std::string> candidates = {
      "candidate:1 1 UDP 2122260223 192.0.2.7 50000 typ host generation 0 network-id 1",
      "candidate:2 1 udp 1686052607 198.51.100.7 50001 typ srflx raddr 192.0.2.7 rport 50000",
      "candidate:3 1 UDP 2122260223 8d4f-example.local 50002 typ host",  // mDNS: no address
      "candidate:4 2 UDP 2122260222 192.0.2.7 50003 typ host",          // an RTCP component
      "candidate:5 1 UDP 2122260223 192.0.2.7 50004",                   // no type
      "candidate:6 1 SCTP 2122260223 192.0.2.7 50005 typ host",
      "",
  };
  EXPECT_EQ(side.run([&] { return side.agent().set_remote({"ufrag", "a-password-of-22-chars"}, candidates); }),
            2u);
  // A single candidate can still be added after the list was set.
  EXPECT_TRUE(side.run([&] {
    return side.agent().add_remote_candidate("candidate:7 1 UDP 2122260223 192.0.2.8 50006 typ host");
  }));
  EXPECT_FALSE(side.run([&] { return side.agent().add_remote_candidate("candidate:8 1 UDP"); }));
}

// TCP candidates only beside a relay reached over TCP; no relay, no TCP. A TLS
// relay is left out (libnice would speak plain TCP to it), so it asks for none.
TEST(IceAgent, GathersTcpCandidatesOnlyWhenARelayNeedsTcp) {
  const struct {
    const char* name;
    std::vector<TurnServer> relays;
    bool tcp;
  } cases[] = {
      {"no relay", {}, false},
      {"a UDP relay", {{"192.0.2.1", 3478, TurnTransport::udp, "u", "p"}}, false},
      {"a TCP relay", {{"192.0.2.1", 3478, TurnTransport::tcp, "u", "p"}}, true},
      {"a TLS relay", {{"192.0.2.1", 5349, TurnTransport::tls, "u", "p"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PeerConfiguration config = no_servers();
    config.turn_servers = c.relays;
    Side side(config);
    const auto candidates = gather(side);
    bool tcp = false;
    // The spaces and capitals match the transport field of a candidate; one such candidate is
    // enough.
    for (const auto& candidate : candidates) tcp = tcp || candidate.find(" TCP ") != std::string::npos;
    EXPECT_EQ(tcp, c.tcp);
  }
}

// The session waits for gathering to end: it must end whatever the STUN
// server does, with the host candidates at least.
TEST(IceAgent, GatheringEndsWhetherTheStunServerAnswersIsSilentOrDoesNotResolve) {
  // A server in this process, which must outlive the cases. The StunServer in the table below is
  // another type, the agent's own host and port setting.
  test_support::StunServer stun;
  const struct {
    const char* name;
    StunServer server;
  } cases[] = {
      {"answers", {stun.host(), stun.port()}},
      {"silent", {"192.0.2.1", 9}},  // nothing listens there
      {"no such name", {"stun.invalid", 19302}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Side side(PeerConfiguration{c.server, {}});
    // gather itself fails the test if the end is not reported within wait's 20 seconds; this adds
    // that a useless server does not cost the other candidates.
    EXPECT_FALSE(gather(side).empty());
  }
}

}  // namespace
}  // namespace voice_call::ice
