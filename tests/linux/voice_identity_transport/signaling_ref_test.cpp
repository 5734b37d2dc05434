// The reference signaling service on its own terms: how it authenticates
// requests and keeps device keys, and the call and pairing exchanges the
// back end relies on.
#include <gtest/gtest.h>

#include <variant>

#include "transport_fixture.hpp"
#include "platform/uuid.hpp"
#include "voice_identity/envelope.hpp"
#include "voice_identity/transport.hpp"

namespace {

using namespace transport_test;
using platform::json;
using voice_identity::HttpsClient;

// Wall-clock time, since envelope timestamps count seconds from 1970. The dereference relies on
// the clock being set after that.
std::int64_t now_s() {
  return *voice_identity::unix_seconds(std::chrono::system_clock::now());
}

// Googletest builds a new fixture for each test, so enrolled devices, used nonces and calls do not
// carry over from one test to the next.
class SignalingRefTest : public ::testing::Test {
 protected:
  SignalingRefTest()
      : service_(signaling_ref_executable(), trusted_ca_dir()), client_(client_for(service_)) {}

  // Makes a device with an identity of its own and registers its public key with the service. The
  // caller owns the device and must keep it for as long as it signs.
  std::unique_ptr<TestIdentity> enrolled() {
    auto device = make_identity();
    service_.enroll((*device)->installation_id(), public_key_b64(**device));
    return device;
  }

  // A signed request made by hand: any envelope, signed by `signer`.
  static std::string signed_body(const TestIdentity& signer, const json& envelope) {
    // Serialises the envelope exactly as given instead of going through envelope_payload, so a
    // test can sign one with a wrong version or a missing member. The signature still covers the
    // prefixed message, so such a request fails for its content and not for its signature.
    const std::string payload = platform::to_text(envelope);
    return voice_identity::http_body(payload, signer->sign(voice_identity::signed_message(payload)));
  }
  // Each call draws a new nonce, so two envelopes do not collide as replays unless a test copies
  // the nonce. The timestamp is the caller's, which lets a test send stale or future requests.
  static json envelope(const TestIdentity& device, const std::string& route, std::int64_t timestamp,
                       json body = json::object()) {
    return json{{"body", std::move(body)}, {"installation_id", device->installation_id()},
                {"nonce", platform::uuid_v4()}, {"route", route},
                {"timestamp", timestamp},       {"version", 2}};
  }

  // {status, "error" member or "" on success}
  std::pair<long, std::string> post(const std::string& path, std::string http_body) {
    // Posts the given body unchanged and waits for the exchange. The result is a variant; anything
    // but an HttpResponse means that no answer arrived, which is recorded as a failure and
    // returned as status 0.
    auto exchange = runtime_.block_on(client_.post(path, std::move(http_body)));
    const auto* response = std::get_if<voice_identity::HttpResponse>(&exchange);
    if (response == nullptr) {
      ADD_FAILURE() << "no response from the service";
      return {0, ""};
    }
    // With exceptions turned off, text that is not JSON gives a discarded value. That is not an
    // object, so the check below reports it and the error text falls back to "".
    json body = json::parse(response->body, nullptr, false);
    EXPECT_TRUE(body.is_object()) << response->body;
    return {response->status, body.is_object() ? body.value("error", "") : ""};
  }

  // The regular client path: voice_identity::request builds and signs the envelope itself. A
  // refusal by the service comes back as a failed Result whose message is the service's error
  // code.
  platform::Result<json> send(const TestIdentity& device, const std::string& route, json body = json::object()) {
    return voice_identity::request(*device, client_, runtime_, route, std::move(body));
  }

  // The order matters: client_ is initialised from service_, so service_ must be declared first.
  // Destruction runs in reverse, so the client is gone before the service it talks to.
  test_support::SignalingService service_;
  HttpsClient client_;
  platform::Runtime runtime_{2};
  EventCapture events_;  // keeps the diagnostics of these requests off the test output
};

TEST_F(SignalingRefTest, RefusesWhatItCannotAuthenticateOrThatIsOutOfPlace) {
  auto device = enrolled();
  auto stranger = make_identity();  // never enrolled
  auto impostor = make_identity();  // signs in the device's name with its own key
  // Taken once for the whole table. The bodies are signed before the first one is sent, so a
  // request is slightly older on arrival than its case says; the 280 s and 320 s cases leave room
  // for that.
  const auto now = now_s();

  json tampered_envelope = envelope(*device, "/v2/poll", now);
  std::string tampered = signed_body(*device, tampered_envelope);
  // Only the body changes; nonce, timestamp and device stay those of the signed envelope.
  tampered_envelope["body"] = json{{"x", 1}};
  {
    // Same signature over different payload bytes.
    json good = json::parse(tampered);
    json other = json::parse(signed_body(*device, tampered_envelope));
    // Puts the signature of the original payload next to the changed one. Both parts are
    // well-formed, so nothing but the signature check can refuse the request.
    other["signature_b64"] = good["signature_b64"];
    tampered = platform::to_text(other);
  }
  json version_1 = envelope(*device, "/v2/poll", now);
  version_1["version"] = 1;
  json no_nonce = envelope(*device, "/v2/poll", now);
  no_nonce.erase("nonce");

  struct Case {
    const char* name;
    std::string path;
    std::string body;
    long status;
    std::string error;
  };
  // Each case breaks one thing and leaves the rest valid, so the error code shows which check
  // refused it. For example, the version 1 envelope carries a correct signature and is answered
  // 400 bad_version, not 401. The accepted cases at 280 s and the refused ones at 320 s place the
  // time limit between those values, in both directions.
  const Case cases[] = {
      {"not JSON", "/v2/poll", "hello", 400, "bad_request"},
      {"no signature", "/v2/poll", R"({"payload_b64":"e30="})", 400, "bad_request"},
      {"unknown device", "/v2/poll", signed_body(*stranger, envelope(*stranger, "/v2/poll", now)), 401,
       "unknown_device"},
      {"someone else's key", "/v2/poll", signed_body(*impostor, envelope(*device, "/v2/poll", now)),
       401, "bad_signature"},
      {"payload changed after signing", "/v2/poll", tampered, 401, "bad_signature"},
      {"version 1", "/v2/poll", signed_body(*device, version_1), 400, "bad_version"},
      {"route differs from the path", "/v2/poll",
       signed_body(*device, envelope(*device, "/v2/hangup", now)), 400, "route_mismatch"},
      {"320 s old", "/v2/poll", signed_body(*device, envelope(*device, "/v2/poll", now - 320)), 400,
       "request_time"},
      {"320 s ahead", "/v2/poll", signed_body(*device, envelope(*device, "/v2/poll", now + 320)), 400,
       "request_time"},
      {"280 s old", "/v2/poll", signed_body(*device, envelope(*device, "/v2/poll", now - 280)), 200, ""},
      {"280 s ahead", "/v2/poll", signed_body(*device, envelope(*device, "/v2/poll", now + 280)), 200, ""},
      {"no nonce", "/v2/poll", signed_body(*device, no_nonce), 400, "bad_request"},
      {"unknown route", "/v2/nothing", signed_body(*device, envelope(*device, "/v2/nothing", now)), 404,
       "unknown_route"},
      {"call without an offer", "/v2/call",
       signed_body(*device, envelope(*device, "/v2/call", now, json{{"recipient", "x"}})), 400,
       "invalid_body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, error] = post(c.path, c.body);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(SignalingRefTest, ARequestIsAcceptedOnceAndItsNonceNeverAgain) {
  auto device = enrolled();
  // Kept as JSON next to the signed text, because its nonce is reused in the later envelopes.
  json first = envelope(*device, "/v2/poll", now_s());
  const std::string body = signed_body(*device, first);
  EXPECT_EQ(post("/v2/poll", body), (std::pair<long, std::string>{200, ""}));
  // Byte for byte the same request, still fresh and correctly signed, so the remembered nonce is
  // the one reason to refuse it.
  EXPECT_EQ(post("/v2/poll", body), (std::pair<long, std::string>{409, "replayed_request"}));
  // A new envelope, properly signed, that reuses the nonce is refused as well.
  first["body"] = json{{"again", true}};
  // The payload and its signature are new here, which shows that the service remembers the nonce
  // and not the request's bytes.
  EXPECT_EQ(post("/v2/poll", signed_body(*device, first)),
            (std::pair<long, std::string>{409, "replayed_request"}));
  // Another device may happen to pick the same nonce.
  auto other = enrolled();
  json theirs = envelope(*other, "/v2/poll", now_s());
  // Accepted although the nonce is already used: nonces are remembered per installation id.
  theirs["nonce"] = first["nonce"];
  EXPECT_EQ(post("/v2/poll", signed_body(*other, theirs)), (std::pair<long, std::string>{200, ""}));
}

TEST_F(SignalingRefTest, AKnownDevicesKeyIsNeverReplaced) {
  auto device = make_identity();
  auto impostor = make_identity();
  const std::string id = (*device)->installation_id();
  const std::string key = public_key_b64(**device);
  // Both claims name the same installation id and differ in the key alone.
  const json claim_impostor{{"op", "enroll"}, {"installation_id", id}, {"public_key_b64", public_key_b64(**impostor)}};
  const json claim_device{{"op", "enroll"}, {"installation_id", id}, {"public_key_b64", key}};

  // Until a signed request proves the key, the claim may still be corrected.
  EXPECT_EQ(service_.expect_ok(claim_impostor)["state"], "pending");
  EXPECT_EQ(service_.expect_ok(claim_device)["state"], "pending");
  // This accepted signed request moves the device from pending to known, which fixes its key. The
  // refusal that follows depends on it.
  ASSERT_TRUE(send(*device, "/v2/poll").ok());

  // Uses control, which hands back the raw reply, because a refusal is the expected answer here.
  EXPECT_EQ(service_.control(claim_impostor), (json{{"ok", false}, {"error", "device_known"}}));
  // Claiming the key already on record is no conflict, so enrolling again with the same key
  // succeeds and leaves the state alone.
  EXPECT_EQ(service_.expect_ok(claim_device)["state"], "known");
  // The refused claim must not have left the impostor's key behind: its signature still fails and,
  // below, the device's own still works.
  auto [status, error] = post("/v2/poll", signed_body(*impostor, envelope(*device, "/v2/poll", now_s())));
  EXPECT_EQ(status, 401);
  EXPECT_EQ(error, "bad_signature");
  EXPECT_TRUE(send(*device, "/v2/poll").ok());

  const json state = service_.expect_ok({{"op", "state"}});
  // Four claims for one id leave a single entry, holding the proven key.
  ASSERT_EQ(state["devices"].size(), 1u);
  EXPECT_EQ(state["devices"][0],
            (json{{"installation_id", id}, {"public_key_b64", key}, {"state", "known"}}));
}

TEST_F(SignalingRefTest, EnrolmentRefusesKeysAndIdsThatCannotWork) {
  auto device = make_identity();
  struct Case {
    const char* name;
    std::string id;
    std::string key;
    std::string error;
  };
  // The 31-byte key is valid Base64: 44 characters with two padding signs decode to 33 - 2 = 31
  // bytes. Its length is therefore what gets it refused, while the last case fails in the
  // decoding.
  const Case cases[] = {
      {"id with a dot", "install.1", public_key_b64(**device), "invalid_installation_id"},
      {"empty id", "", public_key_b64(**device), "invalid_installation_id"},
      {"31-byte key", "install-1", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", "invalid_public_key"},
      {"not Base64", "install-1", "not a key", "invalid_public_key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the entire reply, so a refusal with additional members would fail as well.
    EXPECT_EQ(service_.control({{"op", "enroll"}, {"installation_id", c.id}, {"public_key_b64", c.key}}),
              (json{{"ok", false}, {"error", c.error}}));
  }
}

// Finds one call in the answer to a poll. A failed poll is recorded here; a call that is not
// listed gives null without a failure of its own, and the caller's comparison then catches it.
json call_of(const platform::Result<json>& poll, const std::string& id) {
  EXPECT_TRUE(poll.ok()) << (poll.ok() ? "" : poll.message());
  if (!poll.ok()) return nullptr;
  for (const auto& call : (*poll)["calls"]) {
    if (call["id"] == id) return call;
  }
  return nullptr;
}

// Walks a call through ringing, connecting, connected and ended. Each step is sent by one side and
// then read back through a poll, mostly the other side's, since polling is how a device learns of
// a change.
TEST_F(SignalingRefTest, ACallRingsConnectsAndEndsAsBothSidesSeeIt) {
  auto ann = enrolled();
  auto bob = enrolled();
  const json offer{{"type", "offer"}, {"sdp", "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n"}};
  const json answer{{"type", "answer"}, {"sdp", "v=0\r\no=- 2 1 IN IP4 0.0.0.0\r\n"}};

  auto placed = send(*ann, "/v2/call", json{{"recipient", (*bob)->installation_id()}, {"offer", offer}});
  ASSERT_TRUE(placed.ok()) << placed.message();
  // The service chooses the id; every later request about this call must quote it.
  const std::string id = (*placed)["call_id"];

  json seen = call_of(send(*bob, "/v2/poll"), id);
  // Comparing the complete object also pins what is absent: there is no reason member yet and the
  // answer is null. The offer travels as JSON text inside a string, not as a nested object, and so
  // has to be parsed once more to compare its content.
  EXPECT_EQ(seen, (json{{"id", id}, {"state", "ringing"}, {"caller", (*ann)->installation_id()},
                        {"recipient", (*bob)->installation_id()}, {"offer", platform::to_text(offer)},
                        {"answer", nullptr}}));
  EXPECT_EQ(json::parse(seen["offer"].get<std::string>()), offer);

  ASSERT_TRUE(send(*bob, "/v2/answer", json{{"answer", answer}, {"call_id", id}}).ok());
  seen = call_of(send(*ann, "/v2/poll"), id);
  EXPECT_EQ(seen["state"], "connecting");
  EXPECT_EQ(json::parse(seen["answer"].get<std::string>()), answer);

  ASSERT_TRUE(send(*ann, "/v2/connected", json{{"call_id", id}}).ok());
  // One side's report is not enough. The call stays in connecting until the second participant has
  // reported too.
  EXPECT_EQ(call_of(send(*ann, "/v2/poll"), id)["state"], "connecting");
  ASSERT_TRUE(send(*bob, "/v2/connected", json{{"call_id", id}}).ok());
  EXPECT_EQ(call_of(send(*ann, "/v2/poll"), id)["state"], "connected");

  // Someone outside the call cannot end it.
  auto carol = enrolled();
  auto meddling = send(*carol, "/v2/hangup", json{{"call_id", id}});
  ASSERT_FALSE(meddling.ok());
  // Carol is enrolled and her signature is valid, so this refusal comes from the call's list of
  // participants and not from authentication.
  EXPECT_EQ(meddling.message(), "not_participant");

  ASSERT_TRUE(send(*bob, "/v2/hangup", json{{"call_id", id}}).ok());
  seen = call_of(send(*ann, "/v2/poll"), id);
  EXPECT_EQ(seen["state"], "ended");
  // The reason tells a hangup from other ways to end a call; a declined call carries "declined"
  // here.
  EXPECT_EQ(seen["reason"], "hangup");
  // Hanging up again is harmless; the other side's hangup after the end is normal.
  EXPECT_TRUE(send(*ann, "/v2/hangup", json{{"call_id", id}}).ok());
  // The repeated hangup is answered with success and does not move the call out of its final
  // state.
  EXPECT_EQ(call_of(send(*bob, "/v2/poll"), id)["state"], "ended");
}

TEST_F(SignalingRefTest, ADeclinedCallIsFinalForTheCaller) {
  auto ann = enrolled();
  auto bob = enrolled();
  auto placed = send(*ann, "/v2/call",
                     json{{"recipient", (*bob)->installation_id()},
                          {"offer", json{{"type", "offer"}, {"sdp", "v=0\r\n"}}}});
  ASSERT_TRUE(placed.ok()) << placed.message();
  const std::string id = (*placed)["call_id"];

  // The caller may hang up but not decline. This refused attempt must leave the call ringing, or
  // Bob's decline below would fail.
  auto by_caller = send(*ann, "/v2/decline", json{{"call_id", id}});
  ASSERT_FALSE(by_caller.ok());
  EXPECT_EQ(by_caller.message(), "not_recipient");

  ASSERT_TRUE(send(*bob, "/v2/decline", json{{"call_id", id}}).ok());
  const json seen = call_of(send(*ann, "/v2/poll"), id);
  EXPECT_EQ(seen["state"], "declined");
  EXPECT_EQ(seen["reason"], "declined");
  // Well-formed and sent by the right device, so the state of the call is all that can refuse it:
  // a declined call cannot be answered any more.
  auto late = send(*bob, "/v2/answer", json{{"answer", json{{"type", "answer"}, {"sdp", "v=0\r\n"}}}, {"call_id", id}});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.message(), "call_state");
}

TEST_F(SignalingRefTest, AnInvitationPairsTwoDevicesOnce) {
  auto ann = enrolled();
  auto bob = enrolled();
  const std::string a = (*ann)->installation_id(), b = (*bob)->installation_id();
  // Every pairing request carries the same four members, with an empty string where a step has
  // nothing to say, such as the code when creating an invitation.
  auto pairing_body = [](const std::string& name, const std::string& code, const std::string& peer) {
    return json{{"name", name}, {"code", code}, {"peer", peer}, {"preserve_pending", true}};
  };

  auto created = send(*ann, "/v2/pair/create", pairing_body("Ann", "", ""));
  ASSERT_TRUE(created.ok()) << created.message();
  ASSERT_TRUE((*created)["invitation_id"].is_string());
  // The expiry is an absolute time in seconds since 1970, comparable with now_s(), not a lifetime.
  EXPECT_GT((*created)["expires"].get<std::int64_t>(), now_s());
  const std::string code = (*created)["invitation_id"];

  // The refusal must not use up the invitation, since Bob still needs the same code.
  auto own = send(*ann, "/v2/pair/preview", pairing_body("", code, ""));
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.message(), "own_invitation");

  // A preview shows who is inviting without accepting: the code stays valid, and the peer it
  // returns is what the accept request sends back.
  auto preview = send(*bob, "/v2/pair/preview", pairing_body("", code, ""));
  ASSERT_TRUE(preview.ok()) << preview.message();
  EXPECT_EQ((*preview)["name"], "Ann");
  EXPECT_EQ((*preview)["peer"], a);

  // Accepting pairs both sides at once. Bob gets Ann in the reply, under the name she gave when
  // creating the invitation, and Ann finds Bob in her next poll without a further step.
  auto accepted = send(*bob, "/v2/pair/accept", pairing_body("Bob", code, a));
  ASSERT_TRUE(accepted.ok()) << accepted.message();
  EXPECT_EQ((*accepted)["contacts"], json::array({json{{"name", "Ann"}, {"peer", a}}}));
  auto ann_poll = send(*ann, "/v2/poll");
  ASSERT_TRUE(ann_poll.ok());
  EXPECT_EQ((*ann_poll)["contacts"], json::array({json{{"name", "Bob"}, {"peer", b}}}));

  // Acceptance consumes the invitation. A repeated accept sees no such code, even from the device
  // that used it.
  auto again = send(*bob, "/v2/pair/accept", pairing_body("Bob", code, a));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.message(), "invitation_not_found");
}

}  // namespace
