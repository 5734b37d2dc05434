// A network of test hosts for calls across NATs and real-looking links, made
// inside the test's own namespaces (run the test in in-network.sh):
//
//   device A 198.51.100.10 ── router A ── link A ──┐
//                                                   ├─ the outside, 192.0.2.0/24:
//   device B 203.0.113.10  ── router B ── link B ──┘  host 192.0.2.1 (service, STUN, relay)
//
// Each host is a network namespace held by a descriptor; the routers map
// their device's traffic as a kind of NAT and drop whatever arrives
// unasked, as home routers do; each link may be delayed, jittered and made
// lossy in both directions by a VDE wirefilter (this kernel has no netem).
// The calling thread lives on the outside host; a ScopedHost moves it onto
// another host for as long as it lives, so every process started meanwhile
// (a device's PipeWire, keyring, back end) lives there. Everything it starts
// is stopped when it is destroyed, and dies with the test's PID namespace.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace test_support::network {

enum class Nat {
  endpoint_independent,  // one outside port for every destination (masquerade)
  symmetric,             // a new outside port for each destination (masquerade random)
  udp_blocked,           // no UDP out at all, TCP mapped as above
};
const char* to_string(Nat nat);

// One link's impairment, the same each way. Across the network a packet
// crosses two such links.
struct LinkProfile {
  std::string name = "clean";
  int delay_ms = 0;
  int jitter_ms = 0;        // uniform, ± around delay_ms
  double loss_percent = 0;
  int loss_burst = 0;       // mean length of a run of lost packets (0: each alone)
  bool reorder = false;     // each packet its own delay, so jitter reorders them
  bool impaired() const { return delay_ms > 0 || jitter_ms > 0 || loss_percent > 0; }
};
// clean, broadband, wifi, bad-mobile, jitter-reordering, jitter-in-order.
const std::vector<LinkProfile>& link_profiles();
std::optional<LinkProfile> link_profile(std::string_view name);

enum class Side { a, b };

class Host {
 public:
  Host(std::string name, platform::UniqueFd ns) : name_(std::move(name)), ns_(std::move(ns)) {}
  const std::string& name() const { return name_; }
  int ns() const { return ns_.get(); }

 private:
  std::string name_;
  platform::UniqueFd ns_;
};

// This thread on `host` until destroyed, then back where it was.
class ScopedHost {
 public:
  explicit ScopedHost(const Host& host);
  ~ScopedHost();
  ScopedHost(const ScopedHost&) = delete;
  ScopedHost& operator=(const ScopedHost&) = delete;

 private:
  platform::UniqueFd previous_;
};

// What ping saw.
struct PingFigures {
  int sent = 0, received = 0;
  double rtt_min_ms = 0, rtt_avg_ms = 0, rtt_max_ms = 0;
  double loss_percent() const { return sent == 0 ? 100 : 100.0 * (sent - received) / sent; }
};

class Network {
 public:
  static constexpr const char* outside_address = "192.0.2.1";
  static constexpr const char* device_a_address = "198.51.100.10";
  static constexpr const char* device_b_address = "203.0.113.10";
  // The outside host's UDP ports that relays hand out (the relay's range).
  static constexpr unsigned relay_port_min = 49152, relay_port_max = 49999;

  struct Options {
    Nat nat_a = Nat::endpoint_independent;
    Nat nat_b = Nat::endpoint_independent;
    LinkProfile link;  // clean unless given
  };
  // Throws std::runtime_error, saying which step failed. `log` gets what was
  // made and the figures of each impaired link's ping.
  Network(Options options, std::ostream& log);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  const Host& outside() const { return outside_; }
  const Host& device(Side side) const { return side == Side::a ? device_a_ : device_b_; }
  const Host& router(Side side) const { return side == Side::a ? router_a_ : router_b_; }
  Nat nat(Side side) const { return side == Side::a ? options_.nat_a : options_.nat_b; }

  // The router's rules replaced; mappings it already made stay until they expire.
  void set_nat(Side side, Nat nat);
  // From a device to `address`, `count` pings 200 ms apart.
  PingFigures ping(Side from, const std::string& address, int count);
  // UDP packets that arrived at the outside host on the relay's ports, so far.
  std::uint64_t relay_port_packets();
  // Runs argv (an absolute path first) on `host` with the network
  // capabilities; throws with its error output when it fails.
  std::string run(const Host& host, const std::vector<std::string>& argv);

 private:
  Options options_;
  std::ostream& log_;
  TempDir dir_;
  Host outside_, router_a_, router_b_, device_a_, device_b_;
  std::vector<pid_t> daemons_;  // process groups of the link's VDE parts

  Host make_host(const std::string& name);
  std::string ns_path(const Host& host) const;
  void wire_side(Side side);
  void impair_link(Side side);
};

}  // namespace test_support::network
