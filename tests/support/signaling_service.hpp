// Runs the reference signaling service (tools/signaling_ref) for a test: a
// throw-away CA and server certificate made with tests/support/make-test-ca.sh,
// the service on a free port of 127.0.0.1, and its control channel.
#pragma once

#include <filesystem>
#include <string>

#include "platform/json.hpp"
#include "support/backend_process.hpp"

namespace test_support {

// A CA and a server certificate for 127.0.0.1 and localhost in `dir`:
// ca.pem, ca.key, server.pem, server.key.
// `address`: one more IP the server certificate is good for.
void make_test_ca(const std::filesystem::path& dir, const std::string& ca_name = "Quorbit Test CA",
                  const std::string& address = "");

class SignalingService {
 public:
  // `executable`: the built quorbit-signaling-ref; `certs`: a directory made
  // by make_test_ca; `host`: the address it listens on. Throws when the
  // service does not come up.
  SignalingService(const std::filesystem::path& executable, const std::filesystem::path& certs,
                   std::string host = "127.0.0.1");
  // Ends the service (end of its control input) and waits for it.
  ~SignalingService() = default;

  int port() const { return port_; }
  std::string base_url() const { return "https://" + host_ + ":" + std::to_string(port_); }

  // One control command and its reply; a missing reply fails the test.
  platform::json control(const platform::json& command);
  // The same, expecting {"ok":true}.
  platform::json expect_ok(const platform::json& command);

  void enroll(const std::string& installation_id, const std::string& public_key_b64);
  void misbehave(platform::json rule);
  platform::json stats();

 private:
  std::string host_;
  BackendProcess process_;
  int port_ = 0;
};

}  // namespace test_support
