/*
 * Builds a small internet out of network namespaces: an outside host with a bridge, and two NAT
 * routers with one device behind each. A host is an open namespace descriptor; commands run on it
 * by moving the calling thread there for their duration and lending the children network
 * capabilities. The constructor wires both sides with veth pairs, puts VDE tools into the links
 * when the profile is impaired, loads the NAT rules and pings across impaired links. Later calls
 * can change a router's NAT, ping from a device or read the relay packet counter.
 */
#include "support/network/network.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <linux/capability.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"

namespace test_support::network {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every child of this thread gets no capabilities unless a fixture command
// asks for them: the back ends and their tools run as a plain user would.
void clear_ambient_capabilities() { ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0); }

// The capabilities that ip, nft, ping and the VDE tools need, handed to the
// children this thread starts while it lives; with CAP_SYS_PTRACE, as ip
// opens a host's namespace through our /proc/PID/fd, and we hold more
// capabilities than it.
class NetworkCapabilities {
 public:
  // The ambient set belongs to the thread and survives exec, which is how an unprivileged child
  // gets these. Raising one fails unless the thread already holds it as both permitted and
  // inheritable.
  NetworkCapabilities() {
    for (int cap : {CAP_NET_ADMIN, CAP_NET_RAW, CAP_SYS_ADMIN, CAP_SYS_PTRACE}) {
      if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0)
        throw std::runtime_error(std::string("cannot hand on network capabilities (") +
                                 std::strerror(errno) + "): run the test in in-network.sh");
    }
  }
  // Drops the whole ambient set, not just the four raised here, so two of these must not overlap
  // on one thread: the end of the inner one would strip the outer.
  ~NetworkCapabilities() { clear_ambient_capabilities(); }
  NetworkCapabilities(const NetworkCapabilities&) = delete;
  NetworkCapabilities& operator=(const NetworkCapabilities&) = delete;
};

// Namespaces belong to threads, and /proc/self would name the main thread's. The open descriptor
// also keeps a namespace alive while no process is in it.
platform::UniqueFd this_threads_netns() {
  platform::UniqueFd fd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw std::runtime_error("cannot open this thread's network namespace");
  return fd;
}

// Makes a namespace and returns a descriptor for it. unshare moves the calling thread at once, so
// the old namespace must be opened first; with `stay` false the thread then goes back to it,
// otherwise it remains in the new one.
platform::UniqueFd new_netns(bool stay) {
  platform::UniqueFd previous = this_threads_netns();
  if (::unshare(CLONE_NEWNET) != 0)
    throw std::runtime_error(std::string("cannot make a network namespace (") + std::strerror(errno) +
                             "): run the test in tests/support/network/in-network.sh");
  platform::UniqueFd made = this_threads_netns();
  if (!stay && ::setns(previous.get(), CLONE_NEWNET) != 0)
    throw std::runtime_error("cannot return to the network namespace");
  return made;
}

// Searches these directories in order and ignores PATH, which for a plain user often lacks the
// sbin directories.
std::string tool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  throw std::runtime_error(std::string(name) + " is not installed (scripts/install-deps.sh)");
}

// Fixed hardware addresses, so that the hosts of an impaired segment get
// static neighbour entries: ARP itself would be delayed and lost there.
constexpr const char* outside_mac = "02:00:00:00:00:01";
// Lies in the same /24 as the routers' outside addresses, because the gateway of a default route
// must be directly reachable.
constexpr const char* lost_gateway = "192.0.2.254";
constexpr const char* lost_gateway_mac = "02:00:00:00:00:fe";
const char* router_wan_mac(Side side) { return side == Side::a ? "02:00:00:00:00:11" : "02:00:00:00:00:12"; }
const char* router_wan_address(Side side) { return side == Side::a ? "192.0.2.11" : "192.0.2.12"; }
const char* lan_prefix(Side side) { return side == Side::a ? "198.51.100." : "203.0.113."; }
char letter(Side side) { return side == Side::a ? 'a' : 'b'; }

// Rules for one router. The leading flush makes a load replace the earlier rules instead of adding
// to them. Plain masquerade keeps a socket's source port where it is free, so different peers see
// the same mapping; with "random" each new connection gets a port of its own. In both cases the
// forward policy lets packets in from outside only when they belong to a flow that began on the
// LAN.
std::string nat_rules(Nat nat) {
  const char* mapping = nat == Nat::symmetric ? " random" : "";
  std::string rules = "flush ruleset\n"
                      "table ip nat {\n"
                      "  chain postrouting {\n"
                      "    type nat hook postrouting priority srcnat; policy accept;\n"
                      "    oifname \"wan\" masquerade" + std::string(mapping) + "\n"
                      "  }\n"
                      "}\n"
                      "table inet filter {\n"
                      "  chain forward {\n"
                      "    type filter hook forward priority filter; policy drop;\n"
                      "    ct state established,related accept\n";
  // Must stand before the LAN-to-WAN accept, as an accept ends the chain. TCP still passes, so
  // only UDP is cut off.
  if (nat == Nat::udp_blocked) rules += "    iifname \"lan\" meta l4proto udp drop\n";
  rules += "    iifname \"lan\" oifname \"wan\" accept\n"
           "  }\n"
           // Unasked packets are dropped, never answered: a "port
           // unreachable" would make conntrack hand the reply another port.
           "  chain input {\n"
           "    type filter hook input priority filter; policy drop;\n"
           "    ct state established,related accept\n"
           "    iifname { \"lo\", \"lan\" } accept\n"
           "  }\n"
           "}\n";
  return rules;
}

// Options for wirefilter. The stream prints a loss of 0.5 as "0.5", where std::to_string would
// give "0.500000". Without -N packets leave in the order they came, even with jitter. impair_link
// pastes the result into a shell command, where it is split into words, so it must contain no
// quotes.
std::string wirefilter_arguments(const LinkProfile& link) {
  std::string args = "-d " + std::to_string(link.delay_ms);
  if (link.jitter_ms > 0) args += "+" + std::to_string(link.jitter_ms);
  if (link.loss_percent > 0) {
    std::ostringstream loss;
    loss << link.loss_percent;
    args += " -l " + loss.str();
  }
  if (link.loss_burst > 0) args += " -L " + std::to_string(link.loss_burst);
  if (link.reorder) args += " -N";
  return args;
}

}  // namespace

const char* to_string(Nat nat) {
  switch (nat) {
    case Nat::endpoint_independent: return "endpoint-independent";
    case Nat::symmetric: return "symmetric";
    case Nat::udp_blocked: return "UDP blocked";
  }
  return "?";
}

// Built on the first call and kept for the life of the process, so the reference stays valid.
// Example for "wifi": device to device crosses two links, hence about 80 ms one way and 1 - 0.98 *
// 0.98, nearly 4 %, lost.
const std::vector<LinkProfile>& link_profiles() {
  // Per link, so that one way across the network crosses two of them.
  static const std::vector<LinkProfile> profiles = {
      {.name = "clean"},
      {.name = "broadband", .delay_ms = 20, .jitter_ms = 5, .loss_percent = 0.5},
      {.name = "wifi", .delay_ms = 40, .jitter_ms = 20, .loss_percent = 2, .reorder = true},
      {.name = "bad-mobile", .delay_ms = 80, .jitter_ms = 40, .loss_percent = 5, .loss_burst = 3,
       .reorder = true},
      {.name = "jitter-reordering", .delay_ms = 40, .jitter_ms = 20, .reorder = true},
      {.name = "jitter-in-order", .delay_ms = 40, .jitter_ms = 20},
  };
  return profiles;
}

// The name must match exactly; an unknown one gives nullopt, and the caller gets a copy it may
// change.
std::optional<LinkProfile> link_profile(std::string_view name) {
  for (const auto& profile : link_profiles())
    if (profile.name == name) return profile;
  return std::nullopt;
}

// Moves only the calling thread; children it starts meanwhile inherit the host's namespace. The
// old namespace is opened before the move, so there is a way back.
ScopedHost::ScopedHost(const Host& host) : previous_(this_threads_netns()) {
  if (::setns(host.ns(), CLONE_NEWNET) != 0)
    throw std::runtime_error("cannot enter host " + host.name() + ": " + std::strerror(errno));
}

// Moves whichever thread runs it, so the object must end on the thread that made it, and nested
// ones in reverse order.
ScopedHost::~ScopedHost() { ::setns(previous_.get(), CLONE_NEWNET); }

// The thread that constructs the network stays in the outside host's namespace afterwards: what it
// starts without a ScopedHost runs there. The comma expression drops ambient capabilities before
// that namespace is made.
Network::Network(Options options, std::ostream& log)
    : options_(std::move(options)),
      log_(log),
      outside_("outside", (clear_ambient_capabilities(), new_netns(true))),
      router_a_("router-a", new_netns(false)),
      router_b_("router-b", new_netns(false)),
      device_a_("device-a", new_netns(false)),
      device_b_("device-b", new_netns(false)) {
  const std::string ip = tool("ip");
  // Loopback starts out down in a new namespace, and a host cannot even reach its own addresses
  // without it.
  for (const Host* host : {&outside_, &router_a_, &router_b_, &device_a_, &device_b_})
    run(*host, {ip, "link", "set", "lo", "up"});
  run(outside_, {ip, "link", "add", "br0", "address", outside_mac, "type", "bridge"});
  run(outside_, {ip, "addr", "add", std::string(outside_address) + "/24", "dev", "br0"});
  run(outside_, {ip, "link", "set", "br0", "up"});
  // Addresses that are nobody's here (a device's LAN address, as its host
  // candidate names it) vanish on the way, as they would on the internet,
  // instead of failing the sender at once (a blackhole route does that too):
  // a relay's socket that got such an error stops relaying altogether. So
  // the default route leads to a gateway whose hardware address nobody has.
  run(outside_, {ip, "neigh", "replace", lost_gateway, "lladdr", lost_gateway_mac, "dev", "br0",
                 "nud", "permanent"});
  run(outside_, {ip, "route", "add", "default", "via", lost_gateway, "dev", "br0"});
  const fs::path count_rules = dir_.path() / "count.nft";
  // Only counts: the policy accepts everything. The temporary stream closes at the end of the
  // statement, so the file is complete before nft reads it.
  std::ofstream(count_rules) << "table inet relay_count {\n"
                                "  chain input {\n"
                                "    type filter hook input priority filter; policy accept;\n"
                                "    udp dport " << relay_port_min << "-" << relay_port_max << " counter\n"
                                "  }\n"
                                "}\n";
  run(outside_, {tool("nft"), "-f", count_rules.string()});
  // Needs br0 to exist, since each side's link ends on it.
  for (Side side : {Side::a, Side::b}) wire_side(side);
  log_ << "network: device A " << device_a_address << " behind a " << to_string(options_.nat_a)
       << " router, device B " << device_b_address << " behind a " << to_string(options_.nat_b)
       << " router, outside host " << outside_address << ", links " << options_.link.name << "\n";
  if (options_.link.impaired()) {
    for (Side side : {Side::a, Side::b}) {
      // Fifty echoes 0.2 s apart take about 10 s for each side. They cross one impaired link out
      // and back, so a 40 ms delay shows as a round trip near 80 ms.
      const PingFigures seen = ping(side, outside_address, 50);
      log_ << "network: ping device " << (side == Side::a ? "A" : "B") << " -> outside over "
           << options_.link.name << ": rtt " << seen.rtt_min_ms << "/" << seen.rtt_avg_ms << "/"
           << seen.rtt_max_ms << " ms (min/avg/max), " << seen.loss_percent() << " % lost of "
           << seen.sent << "\n";
      // Some loss is what the profile asks for; only a link that passes nothing counts as broken.
      if (seen.received == 0) throw std::runtime_error("no ping crossed link " + std::string(1, letter(side)));
    }
  }
}

Network::~Network() {
  // The recorded wirefilter pid is that of a shell leading its own session, so killing the group
  // also ends the sleep and wirefilter under it. The second loop reaches a daemon that leads no
  // group. A pid of 0 here would signal our own process group, which is why impair_link stores
  // none.
  for (pid_t group : daemons_) ::kill(-group, SIGKILL);
  for (pid_t group : daemons_) ::kill(group, SIGKILL);
}

// ip runs as another process, so /proc/self would name its descriptors, not ours. The path, such
// as /proc/1234/fd/7, works only while the host's descriptor is open.
std::string Network::ns_path(const Host& host) const {
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(host.ns());
}

// Runs a command to its end inside a host and returns its standard output. The arguments go to the
// program without a shell; the joined line serves error messages only. A failed start and a
// nonzero exit both throw, so wiring stops at the first step that fails.
std::string Network::run(const Host& host, const std::vector<std::string>& argv) {
  ScopedHost on(host);
  NetworkCapabilities capabilities;
  auto done = platform::run_captured(argv);
  std::string line;
  for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
  if (!done) throw std::runtime_error(host.name() + ": " + line + ": " + done.message());
  if (!done->status.success())
    throw std::runtime_error(host.name() + ": " + line + " failed: " + std::string(done->err.view()));
  return std::string(done->out.view());
}

// Wires one side from the outside bridge to the device. Each veth pair is created with its far end
// already in the other namespace. Those ends are called wan-a and wan-b because both live on the
// outside host, while names inside a router or device can repeat.
void Network::wire_side(Side side) {
  const std::string ip = tool("ip");
  const Host& router = this->router(side);
  const Host& device = this->device(side);
  const std::string outside_end = std::string("wan-") + letter(side);
  const std::string prefix = lan_prefix(side);

  // The router's outside link, and its LAN with the device on it. Not named
  // veth*: the ICE agent skips such interfaces.
  run(router, {ip, "link", "add", "wan", "address", router_wan_mac(side), "type", "veth", "peer",
               "name", outside_end, "netns", ns_path(outside_)});
  run(router, {ip, "addr", "add", std::string(router_wan_address(side)) + "/24", "dev", "wan"});
  run(router, {ip, "link", "set", "wan", "up"});
  run(device, {ip, "link", "add", "eth0", "type", "veth", "peer", "name", "lan", "netns",
               ns_path(router)});
  run(router, {ip, "addr", "add", prefix + "1/24", "dev", "lan"});
  run(router, {ip, "link", "set", "lan", "up"});
  // Forwarding is a setting of each network namespace, so this changes the router alone and not
  // the machine running the test.
  run(router, {tool("sysctl"), "-qw", "net.ipv4.ip_forward=1"});
  run(router, {ip, "neigh", "replace", lost_gateway, "lladdr", lost_gateway_mac, "dev", "wan",
               "nud", "permanent"});
  run(router, {ip, "route", "add", "default", "via", lost_gateway, "dev", "wan"});
  run(device, {ip, "addr", "add", prefix + "10/24", "dev", "eth0"});
  run(device, {ip, "link", "set", "eth0", "up"});
  run(device, {ip, "route", "add", "default", "via", prefix + "1"});

  // Static neighbours across the outside segment.
  const Side other = side == Side::a ? Side::b : Side::a;
  run(router, {ip, "neigh", "replace", outside_address, "lladdr", outside_mac, "dev", "wan", "nud",
               "permanent"});
  // The other router may not be wired yet; its fixed addresses let the entry be made ahead of
  // time.
  run(router, {ip, "neigh", "replace", router_wan_address(other), "lladdr", router_wan_mac(other),
               "dev", "wan", "nud", "permanent"});
  run(outside_, {ip, "neigh", "replace", router_wan_address(side), "lladdr", router_wan_mac(side),
                 "dev", "br0", "nud", "permanent"});

  // A clean link joins br0 directly; an impaired one must reach it only through wirefilter, or
  // packets would bypass the delay and loss.
  if (options_.link.impaired()) impair_link(side);
  else run(outside_, {ip, "link", "set", outside_end, "master", "br0", "up"});
  set_nat(side, nat(side));
}

// For side a the path is wan-a, link-a, tap-a-in, the VDE hub, wirefilter, tap-a-out, br0.
void Network::impair_link(Side side) {
  // The router's end of the link on a bridge of its own with tap "in"; tap
  // "out" on the outside bridge; a VDE hub on "in" and a wirefilter between
  // the hub and "out" delay, jitter and lose what passes, both ways.
  const std::string ip = tool("ip");
  const std::string s(1, letter(side));
  const std::string bridge = "link-" + s, tap_in = "tap-" + s + "-in", tap_out = "tap-" + s + "-out";
  run(outside_, {ip, "link", "add", bridge, "type", "bridge"});
  run(outside_, {ip, "link", "set", bridge, "up"});
  run(outside_, {ip, "link", "set", "wan-" + s, "master", bridge, "up"});
  // Both taps exist and sit on their bridges before the VDE tools start, which open them by name.
  for (const auto& [tap, master] : {std::pair{tap_in, bridge}, std::pair{tap_out, std::string("br0")}}) {
    run(outside_, {ip, "tuntap", "add", "mode", "tap", "name", tap});
    run(outside_, {ip, "link", "set", tap, "master", master, "up"});
  }
  const fs::path sock = dir_.path() / ("switch-" + s);
  const fs::path switch_pid = dir_.path() / ("switch-" + s + ".pid");
  const fs::path filter_pid = dir_.path() / ("wirefilter-" + s + ".pid");
  const fs::path log = dir_.path() / ("link-" + s + ".log");
  run(outside_, {"/bin/sh", "-c",
                 "vde_switch --daemon --hub --tap \"$1\" --sock \"$2\" --pidfile \"$3\" "
                 "</dev/null >>\"$4\" 2>&1",
                 "vde", tap_in, sock.string(), switch_pid.string(), log.string()});
  // wirefilter reads its console on standard input: a pipe that never ends
  // keeps it running (and never through dpipe, which damages packets).
  run(outside_, {"/bin/sh", "-c",
                 "setsid -f sh -c 'echo $$ >\"$3\"; sleep infinity | exec wirefilter -v \"$1\":tap://\"$2\" " +
                     wirefilter_arguments(options_.link) + "' vde \"$1\" \"$2\" \"$3\" </dev/null >>\"$4\" 2>&1",
                 "vde", sock.string(), tap_out, filter_pid.string(), log.string()});
  // Both tools start in the background, so their pid files may appear late. A missing or still
  // empty file leaves pid at 0; after 50 tries 20 ms apart, about a second, the link counts as
  // failed and the tools' log goes into the error.
  for (const fs::path& pid_file : {switch_pid, filter_pid}) {
    pid_t pid = 0;
    for (int i = 0; i < 50 && pid == 0; ++i) {
      std::ifstream(pid_file) >> pid;
      if (pid == 0) std::this_thread::sleep_for(20ms);
    }
    if (pid == 0) throw std::runtime_error("the VDE link " + s + " did not start: " + read_file(log));
    daemons_.push_back(pid);
  }
  log_ << "network: link " << s << ": wirefilter " << wirefilter_arguments(options_.link) << "\n";
}

// nft applies the file as one transaction, so no packet meets a half-loaded ruleset. The choice is
// also stored in options_.
void Network::set_nat(Side side, Nat nat) {
  (side == Side::a ? options_.nat_a : options_.nat_b) = nat;
  const fs::path rules = dir_.path() / (std::string("router-") + letter(side) + ".nft");
  std::ofstream(rules) << nat_rules(nat);
  run(router(side), {tool("nft"), "-f", rules.string()});
}

// The exit status is not checked: ping also exits nonzero when no reply came, and that result
// belongs in the figures.
PingFigures Network::ping(Side from, const std::string& address, int count) {
  ScopedHost on(device(from));
  NetworkCapabilities capabilities;
  auto done = platform::run_captured(
      {tool("ping"), "-n", "-q", "-c", std::to_string(count), "-i", "0.2", "-W", "2", address});
  if (!done) throw std::runtime_error("ping: " + done.message());
  const std::string out(done->out.view());
  PingFigures figures;
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"((\d+) packets transmitted, (\d+) received)"))) {
    figures.sent = std::stoi(m[1]);
    figures.received = std::stoi(m[2]);
  }
  // Matches the summary "= 40.1/41.0/45.2/1.3 ms" and takes minimum, average and maximum. ping
  // leaves this line out when nothing came back, and the times then keep their defaults.
  if (std::regex_search(out, m, std::regex(R"(= ([\d.]+)/([\d.]+)/([\d.]+)/)"))) {
    figures.rtt_min_ms = std::stod(m[1]);
    figures.rtt_avg_ms = std::stod(m[2]);
    figures.rtt_max_ms = std::stod(m[3]);
  }
  return figures;
}

// Packets that have arrived at the outside host for the relay's UDP ports since the network was
// built. Nothing resets the counter, so compare two readings to measure one stretch of a test.
std::uint64_t Network::relay_port_packets() {
  const std::string listed = run(outside_, {tool("nft"), "list", "chain", "inet", "relay_count", "input"});
  std::smatch m;
  if (!std::regex_search(listed, m, std::regex(R"(counter packets (\d+))")))
    throw std::runtime_error("no relay counter in: " + listed);
  return std::stoull(m[1]);
}

}  // namespace test_support::network
