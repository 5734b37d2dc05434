/*
 * Starts a coturn server for a test and holds the caller until it answers on both its ports. The
 * constructor signs a certificate, writes a configuration that names it, spawns turnserver and
 * then probes it, in that order, because each step uses what the one before left behind. uris()
 * repeats the credentials and ports given to that configuration, so the two have to change
 * together.
 */
#include "support/network/turn_relay.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/network/network.hpp"
#include "support/stun_server.hpp"

namespace test_support::network {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_server_certificate(const fs::path& ca_dir, const std::string& address, const fs::path& out_dir,
                             const std::string& name) {
  const fs::path key = out_dir / (name + ".key"), pem = out_dir / (name + ".pem");
  const fs::path csr = out_dir / (name + ".csr"), ext = out_dir / (name + ".ext");
  // A client that connects to a bare IP checks it against the subjectAltName entry, so the address
  // has to be there and not just in the common name.
  write_file(ext, "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=IP:" + address + "\n");
  // The first step makes a key without a passphrase (-nodes, so nothing prompts) and a request;
  // the second signs that request. The extensions are given at signing because x509 -req does not
  // copy them from the request by default.
  const std::vector<std::vector<std::string>> steps = {
      {"/usr/bin/openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
       "-nodes", "-keyout", key.string(), "-out", csr.string(), "-subj", "/CN=" + address},
      {"/usr/bin/openssl", "x509", "-req", "-in", csr.string(), "-CA", (ca_dir / "ca.pem").string(),
       "-CAkey", (ca_dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile",
       ext.string(), "-out", pem.string()},
  };
  for (const auto& step : steps) {
    auto done = platform::run_captured(step);
    // An empty `done` means openssl could not be run and carries its own message; otherwise
    // openssl ran and failed, and its error output is the explanation.
    if (!done || !done->status.success())
      throw std::runtime_error("openssl could not make a certificate for " + address + ": " +
                               (done ? std::string(done->err.view()) : done.message()));
  }
}

namespace {

// A completed connect is enough: no TLS handshake is tried, and the descriptor closes on return,
// so a probe leaves no connection open.
bool accepts_tcp(const std::string& address, unsigned short port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  return fd.valid() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

}  // namespace

// The string parameters are moved into the members first, so the body has to use address_, user_,
// password_ and realm_.
TurnRelay::TurnRelay(std::string address, const fs::path& ca_dir, std::string user, std::string password,
                     std::string realm)
    : address_(std::move(address)), user_(std::move(user)), password_(std::move(password)),
      realm_(std::move(realm)) {
  make_server_certificate(ca_dir, address_, dir_.path(), "relay");
  const fs::path config = dir_.path() / "turnserver.conf";
  // The credentials go in the configuration file, private to the test, not
  // on coturn's command line.
  write_file(config,
             "listening-ip=" + address_ + "\nrelay-ip=" + address_ +
                 "\nlistening-port=" + std::to_string(port) + "\ntls-listening-port=" +
                 std::to_string(tls_port) + "\nmin-port=" + std::to_string(Network::relay_port_min) +
                 "\nmax-port=" + std::to_string(Network::relay_port_max) +
                 "\nlt-cred-mech\nuser=" + user_ + ":" + password_ + "\nrealm=" + realm_ +
                 "\ncert=" + (dir_.path() / "relay.pem").string() +
                 "\npkey=" + (dir_.path() / "relay.key").string() +
                 "\nno-dtls\nno-cli\nno-rfc5780\nno-software-attribute\nno-multicast-peers\n"
                 "fingerprint\nno-stdout-log\nsimple-log\nlog-file=" + (dir_.path() / "turnserver.log").string() +
                 "\npidfile=" + (dir_.path() / "turnserver.pid").string() +
                 "\nuserdb=" + (dir_.path() / "turndb").string() + "\n",
             0600);
  auto child = platform::Child::spawn({"/usr/bin/turnserver", "-c", config.string()}, platform::Stream::null,
                                      platform::Stream::null, platform::Stream::null);
  if (!child) throw std::runtime_error("cannot start turnserver: " + child.message());
  server_.emplace(std::move(child.value()));
  // The TCP probes run only once STUN has answered. The deadline is checked after a failed round,
  // so the last round may end a little past 10 s. A turnserver that exits early is noticed here
  // too, as a timeout. The log is read into the message before the throw unwinds dir_ and deletes
  // the file.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(stun_answers(address_, port, 500) && accepts_tcp(address_, port) &&
           accepts_tcp(address_, tls_port))) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the TURN relay on " + address_ + " does not answer; its log:\n" + log());
    std::this_thread::sleep_for(100ms);
  }
}

std::string TurnRelay::uris(std::initializer_list<const char*> transports) const {
  std::string list;
  for (std::string transport : transports) {
    if (!list.empty()) list += " ";
    if (transport == "tls")
      list += "turns://" + user_ + ":" + password_ + "@" + address_ + ":" + std::to_string(tls_port);
    else
      list += "turn://" + user_ + ":" + password_ + "@" + address_ + ":" + std::to_string(port) +
              "?transport=" + transport;
  }
  return list;
}

// The constructor calls this while building its timeout error, so a log that cannot be read
// becomes a placeholder and does not replace that error.
std::string TurnRelay::log() const {
  try {
    return read_file(dir_.path() / "turnserver.log");
  } catch (const std::exception&) {
    return "(no log)";
  }
}

}  // namespace test_support::network
