// A STUN server for tests of ICE: coturn in STUN-only mode on a UDP port (a
// free one, or one asked for) of 192.0.2.1, the address of the private
// network namespace that tests/support/in-netns.sh makes (ICE ignores
// loopback-only hosts, and tests never send to the real machine's
// interfaces). Started and answering when constructed; killed and reaped when
// destroyed.
#pragma once

#include <optional>
#include <string>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class StunServer {
 public:
  // Throws std::runtime_error when coturn cannot be started or does not
  // answer a binding request within 10 s.
  StunServer();
  // On this port, for a client that cannot be told another one (the back end
  // always asks port 19302; inside the sandbox that port is free). Throws as
  // above, also when the port is taken.
  explicit StunServer(unsigned short port);
  StunServer(const StunServer&) = delete;
  StunServer& operator=(const StunServer&) = delete;

  // Where it listens: the STUN host and port of a call.
  const std::string& host() const { return host_; }
  unsigned short port() const { return port_; }

 private:
  TempDir dir_;
  std::string host_;
  unsigned short port_ = 0;
  std::optional<platform::Child> server_;

  bool start(unsigned short port);
};

// True once a STUN binding request to host:port is answered, polling until
// `deadline_ms` has passed.
bool stun_answers(const std::string& host, unsigned short port, int deadline_ms);

}  // namespace test_support
