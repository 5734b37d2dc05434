/*
 * Places repeated calls between two devices, each on the host behind its own simulated router, and
 * prints one table row for each pair of router types. The network, service, relay and both devices
 * are set up once and kept for the whole table; between rows only the routers change. Each call is
 * timed from the moment Bob answers, partly by watching the devices' state events and partly from
 * the timeline files the back ends were given. Whether media was relayed is judged from the relay
 * ports' packet count. The calls run strictly one after another, since they share the devices, the
 * timelines and that counter.
 */
#include "network_figures.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "setup_figures.hpp"
#include "support/call_device.hpp"
#include "support/network/network.hpp"
#include "support/network/turn_relay.hpp"

namespace bench_call {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::json;
using test_support::CallDevice;
using test_support::network::Nat;
using test_support::network::Network;
using test_support::network::ScopedHost;
using test_support::network::Side;
using Clock = std::chrono::steady_clock;

// The router type in front of Ann (a) and of Bob (b).
struct Row {
  Nat a, b;
};

// What one call showed, in milliseconds after the answer was sent. A moment missing from a
// timeline is -1, and the table uses the times of connected calls alone.
struct Seen {
  bool connected = false;
  bool relayed = false;
  double ann_ms = 0, bob_ms = 0;  // Answer -> "Connected"
  double applied_ms = 0, ice_ann_ms = 0, ice_bob_ms = 0, gathered_bob_ms = 0;
};

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// Timeline moments are compared with this count, so they have to be nanoseconds of the same steady
// clock.
std::int64_t steady_ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Searching from `from` keeps out moments of earlier calls, as the timeline file is shared by the
// whole run. A moment 250,000,000 ns after `from` gives 250; one that is not found gives -1, which
// spread() drops.
double moment_ms(const fs::path& timeline, const char* moment, Clock::time_point from) {
  auto at = moment_after(timeline, moment, steady_ns(from));
  return at ? (*at - steady_ns(from)) / 1e6 : -1;
}

// Both defaults are true, so an event that lacks either key does not pass for idle.
bool idle(const json& e) { return !e.value("active", true) && !e.value("incoming", true); }

// Runs one whole call, from Ann's dialling until both sides are idle again, so that the next can
// start from rest. It throws if Bob never rings; a call that rings but does not connect is a
// result, returned with `connected` false.
Seen one_call(Network& network, CallDevice& ann, CallDevice& bob, const fs::path& ann_timeline,
              const fs::path& bob_timeline) {
  Seen seen;
  ann.send(json{{"action", "call"}, {"peer", bob.id()}});
  if (!bob.state_where([](const json& e) { return e.value("incoming", false); }, 30s))
    throw std::runtime_error("Bob never rang");
  std::this_thread::sleep_for(1s);
  // Taken before the answer is sent, so the times include the command's own way to the back end.
  const auto answered = Clock::now();
  bob.send(R"({"action":"answer"})");
  auto connected = [](const json& e) { return e.value("status", "") == "Connected"; };
  // Also true once the call is no longer active, so a failed call ends the wait at once instead of
  // using up the 40 s.
  auto over = [](const json& e) { return e.value("status", "") == "Connected" || !e.value("active", true); };
  auto bob_state = bob.state_where(over, 40s);
  seen.bob_ms = ms_since(answered);
  auto ann_state = ann.state_where(over, 40s);
  seen.ann_ms = ms_since(answered);
  // A wait that timed out gives an empty state, so both are tested before either is dereferenced.
  seen.connected = bob_state && ann_state && connected(*bob_state) && connected(*ann_state);
  seen.applied_ms = moment_ms(ann_timeline, "remote-description-set", answered);
  seen.gathered_bob_ms = moment_ms(bob_timeline, "gathered", answered);
  seen.ice_ann_ms = moment_ms(ann_timeline, "ice-connected", answered);
  seen.ice_bob_ms = moment_ms(bob_timeline, "ice-connected", answered);
  if (seen.connected) {
    // The counter runs on across calls, so only its growth during these two seconds says anything
    // about this one.
    const auto before = network.relay_port_packets();
    std::this_thread::sleep_for(2s);
    // Two seconds of audio is 100 packets each way: through the relay at
    // least one way's reach its ports, direct only the odd check does.
    seen.relayed = network.relay_port_packets() - before > 50;
    ann.send(R"({"action":"hangup"})");
  }
  // The outcome is not checked: if a side stays busy for 30 s, the run goes on to the next call.
  ann.state_where(idle, 30s);
  bob.state_where(idle, 30s);
  std::this_thread::sleep_for(2s);
  return seen;
}

// Takes a copy, because it erases and sorts. With an even count the median is the upper of the two
// middle values: 100, 200, 300, 400 gives "100/300/400". With nothing left after the negatives are
// dropped it gives "-".
std::string spread(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
  if (values.empty()) return "-";
  std::sort(values.begin(), values.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f", values.front(), values[values.size() / 2], values.back());
  return text;
}

}  // namespace

// The order of construction matters: the service and the relay use the network's outside address,
// the relay takes its certificates from the sandbox, and the devices need the relay's addresses.
// Destruction runs the other way, so the devices go first and the network last.
void print_nat_table(int calls, const std::string& profile, bool every_row) {
  const auto link = test_support::network::link_profile(profile);
  if (!link) throw std::runtime_error("no network profile " + profile);
  Network network(Network::Options{.link = *link}, std::cout);
  test_support::CallSandbox sandbox(QUORBIT_SIGNALING_REF, Network::outside_address);
  test_support::network::TurnRelay relay(Network::outside_address, sandbox.certs(), "quorbit", "bench-relay-pass");
  test_support::TempDir scratch;
  const fs::path ann_timeline = timeline_file(scratch.path(), "ann");
  const fs::path bob_timeline = timeline_file(scratch.path(), "bob");
  const auto device_on = [&](Side side, const char* name, double hz, const fs::path& timeline) {
    // Stays in scope until the device has been constructed, so its back end starts on that side's
    // host.
    ScopedHost on(network.device(side));
    auto env = timeline_env(timeline);
    env.push_back("QUORBIT_TURN_SERVERS=" + relay.uris({"udp", "tcp", "tls"}));
    return std::make_unique<CallDevice>(sandbox, name, test_support::DeviceAudio{.tone_hz = hz}, env);
  };
  auto ann = device_on(Side::a, "Ann", 440, ann_timeline);
  auto bob = device_on(Side::b, "Bob", 880, bob_timeline);
  if (!ann->ready_and_online() || !bob->ready_and_online())
    throw std::runtime_error("the back ends never became ready and online");
  if (auto paired = test_support::pair_devices(sandbox, *ann, *bob); !paired)
    throw std::runtime_error(std::string("pairing: ") + paired.message());
  // The first call after start-up pays for what is made once; not counted.
  one_call(network, *ann, *bob, ann_timeline, bob_timeline);

  std::printf("\nNAT table, links %s, relays configured (UDP, TCP, TLS), %d calls a row; ms as min/median/max\n",
              link->name.c_str(), calls);
  std::printf("  %-22s %-22s %-9s %-14s %-18s %-18s %-18s %-16s %-16s\n", "Ann behind", "Bob behind",
              "connects", "path", "Answer->Conn Ann", "Answer->Conn Bob", "->answer applied",
              "->ICE Ann", "->ICE Bob");
  const Row rows[] = {
      {Nat::endpoint_independent, Nat::endpoint_independent},
      {Nat::symmetric, Nat::endpoint_independent},
      {Nat::symmetric, Nat::symmetric},
      {Nat::udp_blocked, Nat::endpoint_independent},
      {Nat::udp_blocked, Nat::symmetric},
  };
  for (const Row& row : rows) {
    // Compares addresses, which works because `row` is a reference into the array. Without
    // every_row the loop stops before the second pair.
    if (!every_row && &row != &rows[0]) break;
    // Neither side should be in a call here; one_call() has waited for both to go idle.
    network.set_nat(Side::a, row.a);
    network.set_nat(Side::b, row.b);
    int connected = 0, relayed = 0;
    std::vector<double> ann_ms, bob_ms, applied, ice_ann, ice_bob;
    for (int i = 0; i < calls; ++i) {
      const Seen s = one_call(network, *ann, *bob, ann_timeline, bob_timeline);
      connected += s.connected;
      relayed += s.relayed;
      // A failed call counts in the "connects" column but adds no times, so timeouts do not
      // distort the spreads.
      if (!s.connected) continue;
      ann_ms.push_back(s.ann_ms);
      bob_ms.push_back(s.bob_ms);
      applied.push_back(s.applied_ms);
      ice_ann.push_back(s.ice_ann_ms);
      ice_bob.push_back(s.ice_bob_ms);
    }
    char connects[16], path[24];
    std::snprintf(connects, sizeof connects, "%d/%d", connected, calls);
    // The test for no connected call has to come first, as 0 relayed of 0 connected would
    // otherwise read "relay". With 5 connected, 5 relayed is "relay", 0 is "direct" and 2 is
    // "mixed".
    std::snprintf(path, sizeof path, "%s", connected == 0 ? "-" : relayed == connected ? "relay" : relayed == 0 ? "direct" : "mixed");
    std::printf("  %-22s %-22s %-9s %-14s %-18s %-18s %-18s %-16s %-16s\n", to_string(row.a), to_string(row.b),
                connects, path, spread(ann_ms).c_str(), spread(bob_ms).c_str(), spread(applied).c_str(),
                spread(ice_ann).c_str(), spread(ice_bob).c_str());
    // Shows each finished row at once even when the output goes to a file or a pipe, where it
    // would otherwise sit in the buffer.
    std::fflush(stdout);
  }
  ann->send(R"({"action":"quit"})");
  bob->send(R"({"action":"quit"})");
}

}  // namespace bench_call
