// Calls between Ann and Bob, each device behind a router of its own, the
// service, STUN and a TURN relay on the outside host: for each kind of NAT on
// either side the call connects and carries both voices, straight from one
// router to the other where that works and through the relay where it cannot.
// The relay's password never shows anywhere the back end writes or hands on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "../call_checks.hpp"
#include "support/network/network.hpp"
#include "support/network/turn_relay.hpp"

namespace call_test {
namespace {

namespace fs = std::filesystem;
using test_support::DeviceAudio;
using test_support::TempDir;
using test_support::network::Nat;
using test_support::network::Network;
using test_support::network::ScopedHost;
using test_support::network::Side;
using test_support::network::TurnRelay;

// Not a word a back end would ever write by chance.
constexpr const char* relay_password = "Relay-s3cret-9f4c2e";

class CallAcrossNat : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the back ends write to their standard error (they share ours)
    // goes to a file the test can search, and is shown after the test.
    log_file_ = timelines_.path() / "stderr.log";
    saved_stderr_ = ::dup(STDERR_FILENO);
    const int log = ::open(log_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    ::dup2(log, STDERR_FILENO);
    ::close(log);
    network_.emplace(Network::Options{}, std::cout);
    sandbox_.emplace(QUORBIT_SIGNALING_REF, Network::outside_address);
    relay_.emplace(Network::outside_address, sandbox_->certs(), "quorbit", relay_password);
    // UDP first, TCP for networks that block UDP, TLS last.
    const std::string relays = relay_->uris({"udp", "tcp", "tls"});
    const auto device_on = [&](Side side, const char* name, double hz) {
      ScopedHost on(network_->device(side));
      const fs::path timeline = timelines_.path() / (std::string(name) + ".timeline");
      return std::make_unique<CallDevice>(
          *sandbox_, name, DeviceAudio{.tone_hz = hz},
          std::vector<std::string>{"QUORBIT_TURN_SERVERS=" + relays,
                                   "QUORBIT_TIMELINE_FILE=" + timeline.string()});
    };
    ann_ = device_on(Side::a, "Ann", 440);
    bob_ = device_on(Side::b, "Bob", 880);
    ASSERT_TRUE(ann_->ready_and_online());
    ASSERT_TRUE(bob_->ready_and_online());
    ASSERT_TRUE(test_support::pair_devices(*sandbox_, *ann_, *bob_));
  }

  void ring_bob() {
    ann_->send(json{{"action", "call"}, {"peer", bob_->id()}});
    ASSERT_TRUE(bob_->state_where([](const json& e) { return e["incoming"] == true; }, 60s))
        << "Bob's device never rang";
  }

  void answer() {
    bob_->send(R"({"action":"answer"})");
    for (CallDevice* d : {ann_.get(), bob_.get()})
      ASSERT_TRUE(d->state_where(status_is("Connected"), 60s))
          << d->name() << " never connected; last shown: "
          << d->last_state().value_or(json::object()).value("status", "") << "; the relay's log:\n"
          << relay_->log();
  }

  void hang_up(std::size_t call) {
    ann_->send(R"({"action":"hangup"})");
    ASSERT_TRUE(ann_->state_where(status_is("Ended"), 15s)) << "Ann's call did not end";
    ASSERT_TRUE(bob_->state_where(status_is("ended: hangup"), 30s)) << "Bob's call did not end";
    ASSERT_TRUE(requested(*bob_, "/v2/hangup", call));
  }

  std::optional<Network> network_;
  std::optional<CallSandbox> sandbox_;
  std::optional<TurnRelay> relay_;
  TempDir timelines_;
  // Destroyed before the sandbox and the network they stand on.
  std::unique_ptr<CallDevice> ann_, bob_;

  void TearDown() override {
    ann_.reset();
    bob_.reset();
    if (saved_stderr_ >= 0) {
      ::dup2(saved_stderr_, STDERR_FILENO);
      ::close(saved_stderr_);
      std::cerr << test_support::read_file(log_file_);
    }
  }

  fs::path log_file_;
  int saved_stderr_ = -1;
};

TEST_F(CallAcrossNat, EachKindOfRouterConnectsAndCarriesBothVoicesDirectWhereItCan) {
  struct Row {
    Nat a, b;
    bool relayed;
  };
  // One call per row on the same devices: only the routers' rules change.
  const Row rows[] = {
      {Nat::endpoint_independent, Nat::endpoint_independent, false},
      {Nat::symmetric, Nat::endpoint_independent, true},
      {Nat::symmetric, Nat::symmetric, true},
      {Nat::udp_blocked, Nat::endpoint_independent, true},
  };
  std::size_t call = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("Ann behind ") + to_string(row.a) + ", Bob behind " + to_string(row.b));
    network_->set_nat(Side::a, row.a);
    network_->set_nat(Side::b, row.b);
    ASSERT_NO_FATAL_FAILURE(ring_bob());
    ASSERT_NO_FATAL_FAILURE(answer());
    ++call;
    const std::size_t ann_from = ann_->speaker().size() + second;
    const std::size_t bob_from = bob_->speaker().size() + second;
    const auto relayed_before = network_->relay_port_packets();
    // Three seconds of audio is 150 packets each way: through the relay at
    // least one way's arrive at a relayed port (both ways' when each side
    // has its own relay); direct, only the odd check does.
    std::this_thread::sleep_for(3s);
    const auto relayed = network_->relay_port_packets() - relayed_before;
    expect_hears(*bob_, *ann_, bob_from, 2);
    expect_hears(*ann_, *bob_, ann_from, 2);
    if (row.relayed) EXPECT_GT(relayed, 75u) << "the media did not go through the relay";
    else EXPECT_LT(relayed, 30u) << "the media went through the relay where a direct path works";
    ASSERT_NO_FATAL_FAILURE(hang_up(call));
  }
}

// Everything that holds a back end's output: its events, its diagnostic
// records, its timeline, and what it hands to the tools it starts.
TEST_F(CallAcrossNat, TheRelayPasswordAppearsInNothingTheBackEndWritesOrHandsOn) {
  network_->set_nat(Side::a, Nat::symmetric);  // so that the relay is used
  // While Bob's device rings it plays the ring tone with a tool of its own.
  ASSERT_NO_FATAL_FAILURE(ring_bob());
  std::vector<std::string> handed_on;
  const auto look_at_children = [&](CallDevice& device) {
    for (const auto& child : device.children()) {
      for (const char* part : {"environ", "cmdline"}) {
        if (auto text = test_support::read_proc_file("/proc/" + std::to_string(child.pid) + "/" + part))
          handed_on.push_back(device.name() + "'s " + child.name + " " + part + ": " + *text);
      }
    }
  };
  look_at_children(*bob_);
  ASSERT_NO_FATAL_FAILURE(answer());
  look_at_children(*ann_);
  look_at_children(*bob_);
  std::this_thread::sleep_for(2s);
  ASSERT_NO_FATAL_FAILURE(hang_up(1));
  EXPECT_FALSE(handed_on.empty()) << "no tool of either back end was seen";

  std::vector<std::pair<std::string, std::string>> outputs;  // where, what
  for (CallDevice* d : {ann_.get(), bob_.get()}) {
    std::string events;
    for (const auto& e : d->events_seen()) events += e.dump() + "\n";
    outputs.emplace_back(d->name() + "'s events", events);
    std::size_t records = 0;
    for (const auto& entry : fs::recursive_directory_iterator(d->data_dir())) {
      if (!entry.is_regular_file()) continue;
      outputs.emplace_back(entry.path().string(), test_support::read_file(entry.path()));
      records += entry.path().parent_path() == d->diagnostics_dir();
    }
    EXPECT_GT(records, 0u) << d->name() << " left no diagnostic record to look at";
    const fs::path timeline = timelines_.path() / (d->name() + ".timeline");
    ASSERT_TRUE(fs::exists(timeline)) << d->name() << " wrote no timeline";
    outputs.emplace_back(timeline.string(), test_support::read_file(timeline));
  }
  for (const auto& text : handed_on) outputs.emplace_back("a child process", text);
  outputs.emplace_back("the back ends' standard error", test_support::read_file(log_file_));
  for (const auto& [where, what] : outputs) {
    SCOPED_TRACE(where);
    EXPECT_EQ(what.find(relay_password), std::string::npos) << what;
  }
  // The same search finds the password where it is: the relay's own list.
  EXPECT_NE(relay_->uris({"udp"}).find(relay_password), std::string::npos);
}

}  // namespace
}  // namespace call_test
