// A TURN relay for calls that cannot go direct: coturn with one static user
// (long-term credentials) on the outside host, over UDP and TCP on port 3478
// and TLS on 5349 with a certificate for its address signed by the test CA
// the back ends trust. It hands out relayed ports in Network's relay range.
// Started and answering when constructed; killed when destroyed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace test_support::network {

class TurnRelay {
 public:
  static constexpr unsigned short port = 3478;      // UDP and TCP
  static constexpr unsigned short tls_port = 5349;  // TLS over TCP

  // On `address` (the calling thread's host), with `user`:`password` in
  // `realm`; `ca_dir`: a directory made by make_test_ca, whose CA signs the
  // relay's certificate. Throws when coturn does not start or answer.
  TurnRelay(std::string address, const std::filesystem::path& ca_dir, std::string user,
            std::string password, std::string realm = "quorbit.test");
  TurnRelay(const TurnRelay&) = delete;
  TurnRelay& operator=(const TurnRelay&) = delete;

  // The QUORBIT_TURN_SERVERS list for relays of `transport` ("udp", "tcp",
  // "tls"), space-separated in that order.
  std::string uris(std::initializer_list<const char*> transports) const;
  const std::string& password() const { return password_; }
  // coturn's own log: allocations, and the bytes each session relayed.
  std::string log() const;

 private:
  std::string address_, user_, password_, realm_;
  TempDir dir_;
  std::optional<platform::Child> server_;
};

// A server certificate for `address` (IP) signed by the CA in `ca_dir`:
// <out_dir>/<name>.pem and <name>.key.
void make_server_certificate(const std::filesystem::path& ca_dir, const std::string& address,
                             const std::filesystem::path& out_dir, const std::string& name);

}  // namespace test_support::network
