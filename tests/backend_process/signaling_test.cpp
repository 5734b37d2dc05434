// The real back end against the reference signaling service over real HTTPS:
// pairing between two devices and the call worker's polling.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/backend_process.hpp"
#include "support/signaling_service.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json;
using test_support::BackendProcess;
using namespace std::chrono_literals;

bool is_state(const json& e) { return e["event"] == "state"; }

// A device: a back end with its own data directory, enrolled at the service.
class Device {
 public:
  // Enrolling needs the id from the identity event and the public key from the binding file. The
  // file is read after that event has arrived, and enrolment comes last, so a test should wait for
  // ready_and_online() before it sends commands.
  Device(test_support::SignalingService& service, const fs::path& certs) {
    auto env = test_support::backend_env(home_.path());
    env.push_back("QUORBIT_SIGNALING_URL=" + service.base_url());
    env.push_back("QUORBIT_CA_FILE=" + (certs / "ca.pem").string());
    backend.emplace(env);
    auto identity = backend->wait_for_event("identity", 30s);
    // A constructor cannot use ASSERT_TRUE, which returns from the enclosing function, so a
    // missing event is thrown and fails the test that way.
    if (!identity) throw std::runtime_error("no identity event");
    id = (*identity)["installation"];
    auto binding = json::parse(test_support::read_file(home_ / "data/Quorbit/Voice/device-binding.json"));
    service.enroll(id, binding["public_key_b64"]);
  }

  std::optional<json> state_where(const std::function<bool(const json&)>& match,
                                  std::chrono::milliseconds timeout = 10s) {
    return backend->wait_for([&](const json& e) { return is_state(e) && match(e); }, timeout);
  }
  std::optional<json> ready_and_online() {
    return state_where([](const json& e) { return e["ready"] == true && e["online"] == true; }, 30s);
  }
  // The next diagnostic event for `route`.
  std::optional<json> diagnostic(const std::string& route, std::chrono::milliseconds timeout = 10s) {
    return backend->wait_for(
        [&](const json& e) { return e["event"] == "diagnostic" && e["route"] == route; }, timeout);
  }
  // Waits for one event name. A command that fails answers with "error", so reply("pair") is not
  // satisfied by it and comes back empty after 15 s.
  std::optional<json> reply(const std::string& event) { return backend->wait_for_event(event, 15s); }

  std::string id;
  // Optional because the environment has to be complete before the process starts, and it is put
  // together in the constructor body.
  std::optional<BackendProcess> backend;

 private:
  test_support::TempDir home_;
};

class Signaling : public ::testing::Test {
 protected:
  // The certificates must exist before the service is built, since it is given their directory.
  // Devices later take ca.pem from the same place. When the test is skipped, service_ stays empty.
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
    test_support::make_test_ca(certs_.path());
    service_.emplace(QUORBIT_SIGNALING_REF, certs_.path());
  }
  test_support::TempDir certs_;
  std::optional<test_support::SignalingService> service_;
};

// Follows one invitation through both sides: Ann creates it, Bob previews it by its code, Bob
// accepts it, and then both contact lists must change.
TEST_F(Signaling, TwoDevicesPairThroughAnInvitation) {
  Device ann(*service_, certs_.path());
  Device bob(*service_, certs_.path());
  ASSERT_TRUE(ann.ready_and_online());
  ASSERT_TRUE(bob.ready_and_online());

  ann.backend->send(R"({"action":"create","label":"Laptop","name":"Ann"})");
  auto diagnostic = ann.diagnostic("/v2/pair/create");
  ASSERT_TRUE(diagnostic);
  // The whole object is compared, so an extra field would fail here too. The server code reads
  // "unrecognized" even though the request succeeded with status 200.
  EXPECT_EQ(*diagnostic, (json{{"category", "response"}, {"event", "diagnostic"}, {"http_status", 200},
                               {"route", "/v2/pair/create"}, {"server_code", "unrecognized"}}));
  auto created = ann.reply("pair");
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)["action"], "create");
  // Kept as a JSON value so that it goes into Bob's commands unchanged. The string check keeps a
  // null from being passed on as a code.
  const json code = (*created)["result"]["invitation_id"];
  ASSERT_TRUE(code.is_string());

  bob.backend->send(json{{"action", "preview"}, {"code", code}}.dump());
  auto preview = bob.reply("pair");
  ASSERT_TRUE(preview);
  // The preview carries Ann's id and the name she sent with "create", not the label "Laptop".
  EXPECT_EQ((*preview)["result"]["peer"], ann.id);
  EXPECT_EQ((*preview)["result"]["name"], "Ann");

  // Accepting repeats the peer id that the preview showed and adds Bob's own name, which is the
  // one Ann's list must show later.
  bob.backend->send(json{{"action", "accept"}, {"code", code}, {"name", "Bob"}, {"peer", ann.id}}.dump());
  auto accepted = bob.reply("pair");
  ASSERT_TRUE(accepted);
  EXPECT_EQ((*accepted)["action"], "accept");

  // Captures by value because the returned predicate outlives the two reference parameters.
  // Equality with a one-entry object means that exactly this contact is listed, with no other
  // beside it.
  auto lists = [](const std::string& peer, const std::string& name) {
    return [=](const json& e) { return e["contacts"] == json{{peer, name}}; };
  };
  EXPECT_TRUE(bob.state_where(lists(ann.id, "Ann"), 20s)) << "Bob does not list Ann";
  // Ann has sent nothing since "create", so her list can change only through what her back end
  // fetches by itself.
  EXPECT_TRUE(ann.state_where(lists(bob.id, "Bob"), 20s)) << "Ann does not list Bob";
}

TEST_F(Signaling, PairingFailuresAreErrorEvents) {
  Device ann(*service_, certs_.path());
  ASSERT_TRUE(ann.ready_and_online());
  // The rule has to be in place before the command goes out, or the request would meet the
  // service's normal answer. The resulting message is the word for status 429, not the body "slow
  // down".
  service_->misbehave(json{{"route", "/v2/pair/create"}, {"status", 429}, {"body", "slow down"}});
  ann.backend->send(R"({"action":"create","label":"Laptop"})");
  auto error = ann.reply("error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["message"], "server_rate_limit");
}

// The worker against scripted poll answers.
class Polling : public Signaling {
 protected:
  void SetUp() override {
    Signaling::SetUp();
    // A skip in the base SetUp() returns from that function alone. Without this test the code
    // would go on to use the empty service_.
    if (IsSkipped()) return;
    device_.emplace(*service_, certs_.path());
    ASSERT_TRUE(device_->ready_and_online());
  }
  // Every poll answers `body` until the rules are cleared.
  void answer_polls(const json& body) {
    // The answer is passed as text because a rule's body is a plain string, as in "slow down"
    // above. A "times" of 0 sets no limit, so a test that wants another answer clears the rules
    // first.
    service_->misbehave(json{{"route", "/v2/poll"}, {"status", 200}, {"times", 0}, {"body", body.dump()}});
  }
  json call(const std::string& id, const std::string& state, const std::string& caller,
            const std::string& recipient) {
    return json{{"id", id}, {"state", state}, {"caller", caller}, {"recipient", recipient}};
  }
  std::optional<Device> device_;
};

// The device has no contacts, which makes "install-eve" a stranger. The same call is offered on
// each poll, and the second wait proves that the decline is repeated rather than remembered.
TEST_F(Polling, AStrangersCallIsDeclinedOnEveryPollAndNeverShown) {
  answer_polls(json{{"calls", {call("c-eve", "ringing", "install-eve", device_->id)}}});
  ASSERT_TRUE(device_->diagnostic("/v2/decline"));
  ASSERT_TRUE(device_->diagnostic("/v2/decline")) << "not declined again on the next poll";
  // lines() also holds output that earlier waits have consumed, so this covers the states from
  // start-up onwards.
  for (const auto& line : device_->backend->lines()) {
    auto e = json::parse(line);
    if (is_state(e)) EXPECT_EQ(e["incoming"], false) << line;
  }
}

// The service reports a connected call with this device as the caller, though the device has
// started none in this run. It must hang up, and do so again while the polls keep listing the
// call.
TEST_F(Polling, AStaleCallIsHungUp) {
  answer_polls(json{{"calls", {call("c-old", "connected", device_->id, "install-bea")}}});
  ASSERT_TRUE(device_->diagnostic("/v2/hangup"));
  ASSERT_TRUE(device_->diagnostic("/v2/hangup"));
}

TEST_F(Polling, AContactsCallRingsUntilItDisappears) {
  const json contacts = json::array({json{{"peer", "install-bea"}, {"name", "Bea"}}});
  answer_polls(json{{"calls", {call("c-bea", "ringing", "install-bea", device_->id)}}, {"contacts", contacts}});
  auto ringing = device_->state_where([](const json& e) { return e["incoming"] == true; });
  ASSERT_TRUE(ringing);
  // The escaped bytes are the UTF-8 form of the em dash, U+2014.
  EXPECT_EQ((*ringing)["status"], "Incoming call \xe2\x80\x94 Answer or Decline");
  EXPECT_EQ((*ringing)["caller"], "install-bea");
  EXPECT_EQ((*ringing)["active"], false);
  EXPECT_TRUE(device_->state_where([](const json& e) { return e["contacts"] == json{{"install-bea", "Bea"}}; }));

  // The ringing rule has no end of its own, so it is cleared before the answer without calls takes
  // its place.
  service_->control(json{{"op", "clear"}});
  answer_polls(json{{"calls", json::array()}, {"contacts", contacts}});
  auto ended = device_->state_where([](const json& e) { return e["incoming"] == false; });
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["status"], "Call ended or unanswered");
}

TEST_F(Polling, DecliningTheRingingCallTellsTheService) {
  const json contacts = json::array({json{{"peer", "install-bea"}, {"name", "Bea"}}});
  answer_polls(json{{"calls", {call("c-bea", "ringing", "install-bea", device_->id)}}, {"contacts", contacts}});
  ASSERT_TRUE(device_->state_where([](const json& e) { return e["incoming"] == true; }));
  // The ringing answer is withdrawn before the decline is sent, so that later polls do not offer
  // c-bea again.
  service_->control(json{{"op", "clear"}});
  answer_polls(json{{"calls", json::array()}, {"contacts", contacts}});
  device_->backend->send(R"({"action":"decline"})");
  auto declined = device_->diagnostic("/v2/decline");
  ASSERT_TRUE(declined);
  auto shown = device_->state_where([](const json& e) { return e["status"] == "Declined"; });
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["incoming"], false);
  // A status such as "Declined" is not replaced by "Ready" on later polls.
  ASSERT_TRUE(device_->diagnostic("/v2/poll"));
  // The first poll reported may have begun before "Declined" was shown. The second one began
  // afterwards, so its result had a chance to change the status.
  ASSERT_TRUE(device_->diagnostic("/v2/poll"));
  // Passing means that the wait runs out, so this line costs a full second.
  EXPECT_FALSE(device_->state_where([](const json& e) { return e["status"] == "Ready"; }, 1s));
}

// The first two polls get status 503 and take the device offline. The third gets the service's own
// answer and brings it back. Unlike "Declined", the outage text does give way to "Ready".
TEST_F(Polling, AnOutageIsShownAndRecoveredFrom) {
  service_->misbehave(json{{"route", "/v2/poll"}, {"status", 503}, {"times", 2}, {"body", "down"}});
  auto down = device_->state_where([](const json& e) { return e["online"] == false; });
  ASSERT_TRUE(down);
  EXPECT_EQ((*down)["status"], "Signaling unavailable: server_unavailable. Quorbit keeps trying to reconnect.");
  auto up = device_->state_where([](const json& e) { return e["online"] == true; });
  ASSERT_TRUE(up);
  EXPECT_EQ((*up)["status"], "Ready");
}

}  // namespace
