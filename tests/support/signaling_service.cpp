/*
 * Starts the signaling service as a child process and drives it with JSON messages. The
 * constructor blocks until the child announces its port; after that control() sends a command and
 * takes the next event as the reply, so the two are matched by order alone. The other calls build
 * their commands on top of it.
 */
#include "support/signaling_service.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/process.hpp"

namespace test_support {

namespace fs = std::filesystem;
using platform::json;

void make_test_ca(const fs::path& dir, const std::string& ca_name, const std::string& address) {
  auto made = platform::run_captured(
      {"/bin/sh", (tests_source_dir() / "support/make-test-ca.sh").string(), dir.string(), ca_name, address});
  // The first test covers a script that could not be run, where there is no status to read; the
  // message is chosen the same way.
  if (!made || !made->status.success()) {
    throw std::runtime_error("make-test-ca.sh failed: " +
                             (made ? std::string(made->err.view()) : made.message()));
  }
}

SignalingService::SignalingService(const fs::path& executable, const fs::path& certs, std::string host)
    : host_(std::move(host)),
      process_(std::vector<std::string>{executable.string(), "--cert",
                                        (certs / "server.pem").string(), "--key",
                                        (certs / "server.key").string(), "--host", host_},
               std::vector<std::string>{}) {
  auto ready = process_.next_event(10s);
  // Indexing an absent port yields null, which is not an integer, so a ready event without one is
  // refused too.
  if (!ready || ready->value("event", "") != "ready" || !(*ready)["port"].is_number_integer()) {
    throw std::runtime_error("the signaling service did not start");
  }
  port_ = (*ready)["port"].get<int>();
}

json SignalingService::control(const json& command) {
  process_.send(platform::to_text(command));
  auto reply = process_.next_event(10s);
  if (!reply) {
    ADD_FAILURE() << "no reply from the signaling service to " << command;
    // An empty object lets expect_ok() read "ok" as false instead of throwing.
    return json::object();
  }
  return *reply;
}

json SignalingService::expect_ok(const json& command) {
  json reply = control(command);
  EXPECT_EQ(reply.value("ok", false), true) << command << " -> " << reply;
  return reply;
}

void SignalingService::enroll(const std::string& installation_id,
                              const std::string& public_key_b64) {
  expect_ok({{"op", "enroll"}, {"installation_id", installation_id}, {"public_key_b64", public_key_b64}});
}

void SignalingService::misbehave(json rule) {
  // Set last, so it replaces an "op" already in the rule; the caller's own copy is untouched.
  rule["op"] = "misbehave";
  expect_ok(rule);
}

json SignalingService::stats() { return expect_ok({{"op", "stats"}}); }

}  // namespace test_support
