/*
 * Runs coturn on the sandbox address and shows that it works by sending it real STUN requests.
 * Both constructors look the address up first, which throws outside the sandbox, and then call
 * start(), which writes a configuration, spawns the server and waits for an answer. Without a
 * given port, the kernel is asked for a free one and up to three attempts are made; a given port
 * gets a single attempt.
 */
#include "support/stun_server.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/unique_fd.hpp"

namespace test_support {

namespace {

// This address comes from a block reserved for documentation, so an ordinary machine is not
// expected to carry it.
constexpr const char* sandbox_address = "192.0.2.1";

sockaddr_in address_of(const std::string& host, unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  return address;
}

// The sandbox's address from tests/support/in-netns.sh. Tests never send to
// an interface of the real machine, so without it they stop here.
std::string first_ipv4_address() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw std::runtime_error("getifaddrs failed");
  std::string found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface can be listed without an address, and the family has to be known before the
    // cast to sockaddr_in below.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                sizeof text);
    if (std::string(text) == sandbox_address) found = text;
  }
  ::freeifaddrs(list);
  if (found.empty()) {
    throw std::runtime_error(std::string("no interface carries ") + sandbox_address +
                             ": run WebRTC tests inside tests/support/in-netns.sh");
  }
  return found;
}

// A UDP port that is free on `host` now; the kernel picks it.
unsigned short free_udp_port(const std::string& host) {
  // Binds to port 0 and reads back the port the kernel chose. The descriptor closes on return,
  // which releases the port for coturn, but for other processes as well.
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = address_of(host, 0);
  socklen_t length = sizeof address;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("no free UDP port on " + host);
  return ntohs(address.sin_port);
}

}  // namespace

bool stun_answers(const std::string& host, unsigned short port, int deadline_ms) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  sockaddr_in address = address_of(host, port);
  // Binding request: type 1, length 0, the magic cookie, a transaction id.
  unsigned char request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xa4, 0x42,
                               'q', 'u', 'o', 'r', 'b', 'i', 't', '-', 't', 'e', 's', 't'};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  // UDP can lose a request and the server may not be listening yet, so each round sends it again
  // and waits up to 200 ms. The deadline is checked only between rounds, so the last wait can run
  // past it.
  while (std::chrono::steady_clock::now() < deadline) {
    ::sendto(fd.get(), request, sizeof request, 0, reinterpret_cast<sockaddr*>(&address),
             sizeof address);
    pollfd waiting{fd.get(), POLLIN, 0};
    if (::poll(&waiting, 1, 200) == 1) {
      unsigned char reply[512];
      // The STUN header is 20 bytes long and ends with the 12-byte transaction id, at offsets 8 to
      // 19. A shorter datagram is rejected before those bytes are compared, and the loop goes on.
      ssize_t n = ::recv(fd.get(), reply, sizeof reply, 0);
      // A binding success response (0x0101) echoing our transaction id.
      if (n >= 20 && reply[0] == 0x01 && reply[1] == 0x01 &&
          std::equal(request + 8, request + 20, reply + 8))
        return true;
    }
  }
  return false;
}

StunServer::StunServer() : host_(first_ipv4_address()) {
  // Another process may take the port between our probe and coturn's bind;
  // then coturn does not answer and we try another port.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start(free_udp_port(host_))) return;
  }
  throw std::runtime_error("turnserver on " + host_ + " does not answer STUN requests");
}

StunServer::StunServer(unsigned short port) : host_(first_ipv4_address()) {
  if (!start(port)) {
    throw std::runtime_error("turnserver on " + host_ + ":" + std::to_string(port) +
                             " does not answer STUN requests (is the port taken?)");
  }
}

bool StunServer::start(unsigned short port) {
  // Set before the server is known to answer, so that host() and port() describe the latest
  // attempt.
  port_ = port;
  const auto config = dir_ / "turnserver.conf";
  // The log, pid file and database are directed into dir_, so they are removed along with it.
  write_file(config,
             "listening-ip=" + host_ + "\nlistening-port=" + std::to_string(port_) +
                 "\nstun-only\nno-tls\nno-dtls\nno-cli\nno-rfc5780\nno-software-attribute\n"
                 "no-stdout-log\nlog-file=" + (dir_ / "turnserver.log").string() +
                 "\npidfile=" + (dir_ / "turnserver.pid").string() +
                 "\nuserdb=" + (dir_ / "turndb").string() + "\n");
  auto child = platform::Child::spawn({"/usr/bin/turnserver", "-c", config.string()},
                                      platform::Stream::null, platform::Stream::null,
                                      platform::Stream::null);
  // Throws instead of returning false, so a failed spawn ends the constructor's loop at once;
  // another port is tried only when a started server stays silent.
  if (!child) throw std::runtime_error("cannot start turnserver: " + child.message());
  // server_ is declared after dir_ and so is destroyed first: the process is gone before its files
  // are removed.
  server_.emplace(std::move(child.value()));
  if (stun_answers(host_, port_, 10000)) return true;
  // Ends the silent server before a next attempt rewrites the same configuration file.
  server_.reset();
  return false;
}

}  // namespace test_support
