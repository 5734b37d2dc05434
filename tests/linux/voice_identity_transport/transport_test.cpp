/*
 * Drives the signing transport end to end against a real HTTPS service that can be told to
 * misbehave. A request is signed for one enrolled device, sent through an HttpsClient, and ends in
 * a verdict (a JSON object or an error text) and, for most outcomes, one diagnostic line. The
 * tests check both, along with what the service counted: requests received, requests handled and
 * connections opened. Service and device are shared by the whole suite, so counters are compared
 * with a value read earlier in the same test. The last tests cover cancellation, destruction of
 * the client, connection reuse and concurrency.
 */
#include "voice_identity/transport.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <optional>
#include <regex>
#include <set>

#include "transport_fixture.hpp"
#include "voice_identity/base64.hpp"
#include "voice_identity/envelope.hpp"

namespace {

using namespace transport_test;
using platform::json;
using voice_identity::HttpsClient;
using Clock = std::chrono::steady_clock;

// Builds the expected event line with its keys in byte order and a final newline. The status goes
// in without quotes, so "200" becomes a JSON number and "null" a JSON null, which stands for a
// request that got no HTTP response.
std::string diagnostic(const std::string& category, const std::string& status,
                       const std::string& server_code, const std::string& route = "/v2/poll") {
  return R"({"category":")" + category + R"(","event":"diagnostic","http_status":)" + status +
         R"(,"route":")" + route + R"(","server_code":")" + server_code + "\"}\n";
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  // The port in the address stays zero, which lets the kernel pick a free one; getsockname then
  // reads back which it chose. Without a listen() call a connection to it is refused.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot bind a port");
    }
    port_ = ntohs(address.sin_port);
  }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  // Held for the object's lifetime, so no other process can take the port and start answering on
  // it.
  platform::UniqueFd fd_;
  int port_ = 0;
};

// Runtime and event capture are new for each test, while the service and the enrolled device live
// from SetUpTestSuite to TearDownTestSuite.
class TransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new test_support::SignalingService(signaling_ref_executable(), trusted_ca_dir());
    // The unique_ptr gives up ownership here because the static member is a raw pointer;
    // TearDownTestSuite deletes it.
    device_ = make_identity().release();
    service_->enroll((*device_)->installation_id(), public_key_b64(**device_));
  }
  static void TearDownTestSuite() {
    delete device_;
    delete service_;
  }
  // Removes misbehaviour left by an earlier test, including one that stopped at a failed assertion
  // before its own clean-up.
  void SetUp() override { service_->expect_ok({{"op", "clear"}}); }

  platform::Result<json> request(const HttpsClient& client, const std::string& route = "/v2/poll",
                                 json body = json::object()) {
    // device_ is a plain pointer, so the first * gives the TestIdentity and the second its
    // Identity.
    return voice_identity::request(**device_, client, runtime_, route, std::move(body));
  }

  static inline test_support::SignalingService* service_ = nullptr;
  static inline TestIdentity* device_ = nullptr;
  platform::Runtime runtime_{2};
  EventCapture events_;
};

// One table for every verdict the transport can reach, against the reference
// service told to misbehave and against servers that cannot be reached.
TEST_F(TransportTest, EveryOutcomeGivesItsVerdictAndItsDiagnosticLine) {
  // The same service program with a certificate from the CA that the clients do not trust, so the
  // connection must fail before any HTTP is exchanged.
  test_support::SignalingService stranger(signaling_ref_executable(), untrusted_ca_dir());
  RefusingPort refusing;
  // The padded body is {"pad":"..."}, whose fixed part takes 10 bytes. With 1,999,990 x's it comes
  // to exactly 2,000,000 bytes, the largest size that is accepted.
  const std::string pad_2000000 = std::string(2'000'000 - 10, 'x');

  enum class Target { service, stranger, refusing, not_a_url };
  // Whether value is set decides between success and failure, not whether error is empty: the 404
  // with an empty code is a failure whose text is "".
  struct Case {
    std::string name;
    Target target;
    json rule;                  // a misbehaviour of the service, or null
    std::optional<json> value;  // success with this object
    std::string error;          // otherwise this text
    std::string line;           // the diagnostic line, or empty for none
  };
  // Status 503 and 429 have fixed verdicts, whatever the body says. For other error statuses a
  // well-formed code from the service becomes the verdict, "Not Found" becomes
  // server_error_unknown, and a code that is not a string gives server_http_error. The diagnostic
  // line filters more strictly: "moved" is passed on as the verdict but logged as unrecognized.
  // One byte over the limit fails with a different text depending on whether the length was
  // declared or the body came in chunks, and neither case writes a line.
  const Case cases[] = {
      {"200 object", Target::service, nullptr,
       json{{"calls", json::array()}, {"contacts", json::array()}}, "",
       diagnostic("response", "200", "unrecognized")},
      {"200 array", Target::service, {{"status", 200}, {"body", "[1,2]"}}, std::nullopt,
       "server_response_invalid", diagnostic("response", "200", "unrecognized")},
      {"200 not JSON", Target::service,
       {{"status", 200}, {"body", "<html>"}, {"content_type", "text/html"}}, std::nullopt,
       "server_response_invalid", diagnostic("response", "200", "unrecognized")},
      {"503", Target::service, {{"status", 503}, {"body", R"({"error":"request_time"})"}},
       std::nullopt, "server_unavailable", diagnostic("server", "503", "request_time")},
      {"429 not JSON", Target::service, {{"status", 429}, {"body", "slow down"}}, std::nullopt,
       "server_rate_limit", diagnostic("server", "429", "unrecognized")},
      {"400 request_time", Target::service, {{"status", 400}, {"body", R"({"error":"request_time"})"}},
       std::nullopt, "request_time", diagnostic("server", "400", "request_time")},
      {"404 with a bad code", Target::service, {{"status", 404}, {"body", R"({"error":"Not Found"})"}},
       std::nullopt, "server_error_unknown", diagnostic("server", "404", "unrecognized")},
      {"404 with a number code", Target::service, {{"status", 404}, {"body", R"({"error":7})"}},
       std::nullopt, "server_http_error", diagnostic("server", "404", "unrecognized")},
      {"404 with an empty code", Target::service, {{"status", 404}, {"body", R"({"error":""})"}},
       std::nullopt, "", diagnostic("server", "404", "unrecognized")},
      {"302 not followed", Target::service,
       {{"status", 302}, {"location", service_->base_url() + "/v2/poll"}, {"body", R"({"error":"moved"})"}},
       std::nullopt, "moved", diagnostic("server", "302", "unrecognized")},
      {"declared 2,000,001 bytes", Target::service,
       {{"status", 200}, {"pad_to", 2'000'001}, {"declared_length", 2'000'001}}, std::nullopt,
       "Signaling response too large", ""},
      {"exactly 2,000,000 bytes", Target::service, {{"status", 200}, {"pad_to", 2'000'000}},
       json{{"pad", pad_2000000}}, "", diagnostic("response", "200", "unrecognized")},
      {"exactly 2,000,000 bytes chunked", Target::service,
       {{"status", 200}, {"pad_to", 2'000'000}, {"chunked", true}}, json{{"pad", pad_2000000}}, "",
       diagnostic("response", "200", "unrecognized")},
      {"2,000,001 bytes chunked", Target::service,
       {{"status", 200}, {"pad_to", 2'000'001}, {"chunked", true}}, std::nullopt,
       "Server response too large", ""},
      {"connection closed inside the body", Target::service,
       {{"status", 200}, {"body", R"({"calls":)"}, {"declared_length", 100}}, std::nullopt,
       "network_request", diagnostic("network", "null", "network_request")},
      {"never answers", Target::service, {{"hang", true}}, std::nullopt, "network_timeout",
       diagnostic("network", "null", "network_timeout")},
      {"untrusted certificate", Target::stranger, nullptr, std::nullopt, "network_connect",
       diagnostic("network", "null", "network_connect")},
      {"connection refused", Target::refusing, nullptr, std::nullopt, "network_connect",
       diagnostic("network", "null", "network_connect")},
      {"not a URL", Target::not_a_url, nullptr, std::nullopt, "network_request",
       diagnostic("network", "null", "network_request")},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base_url = service_->base_url();
    if (c.target == Target::stranger) base_url = stranger.base_url();
    if (c.target == Target::refusing) base_url = refusing.base_url();
    // The port is not a number. The client can still be created, and the failure appears as the
    // verdict of the request.
    if (c.target == Target::not_a_url) base_url = "https://127.0.0.1:notaport";
    if (!c.rule.is_null()) service_->misbehave(c.rule);
    // The baseline is read after the rule is set and before the client exists, so the difference
    // below belongs to this request alone.
    const auto requests_before = service_->stats()["requests"].get<int>();
    // A new client for each case, so a connection broken by one misbehaviour cannot affect the
    // next.
    auto client = client_for(base_url);

    // Started after the client is made, so the time covers the request and nothing else.
    const auto started = Clock::now();
    auto result = request(client);
    const auto elapsed = Clock::now() - started;

    if (c.value) {
      ASSERT_TRUE(result.ok()) << result.message();
      EXPECT_EQ(*result, *c.value);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.message(), c.error);
    }
    // take() empties the pipe. The comparison thus also shows that no second line was written, and
    // the next case starts with nothing left over.
    EXPECT_EQ(events_.take(), c.line);
    if (c.target == Target::service) {
      // Exactly one request: nothing retried, no redirect followed.
      EXPECT_EQ(service_->stats()["requests"].get<int>(), requests_before + 1);
    }
    // A lower bound only: the client must wait out its full limit before it reports a timeout.
    // There is no upper bound that a slow machine could miss.
    if (c.error == "network_timeout") {
      EXPECT_GE(elapsed, voice_identity::request_time_limit);
    }
    // Lifts the rule before the next iteration, since a case with a null rule sets none of its own
    // and expects regular behaviour.
    service_->expect_ok({{"op", "clear"}});
  }
}

TEST_F(TransportTest, TheRequestCarriesOnlyTheContentTypeAndASignatureOpensslAccepts) {
  auto client = client_for(*service_);
  ASSERT_TRUE(request(client, "/v2/poll", json{{"probe", 1}}).ok());
  // The request as the service received it, so headers added by the HTTP library are visible too.
  const json last = service_->stats()["last"];

  EXPECT_EQ(last["path"], "/v2/poll");
  std::set<std::string> names;
  for (const auto& [name, value] : last["headers"].items()) names.insert(name);
  // An exact set: a default header such as a user agent or an accept list would fail the test.
  EXPECT_EQ(names, (std::set<std::string>{"content-length", "content-type", "host"}));
  EXPECT_EQ(last["headers"]["content-type"], "application/json");

  const json body = json::parse(last["body"].get<std::string>());
  ASSERT_EQ(body.size(), 2u);
  // view() looks into the temporary decoding result, which lives until the end of this statement.
  // Copying into a std::string here keeps the bytes beyond it.
  const std::string payload(voice_identity::base64_decode(body["payload_b64"].get<std::string>())->view());
  const std::string signature_bytes(voice_identity::base64_decode(body["signature_b64"].get<std::string>())->view());
  // Must stop the test on a mismatch, because the copy below writes into an array of fixed size.
  ASSERT_EQ(signature_bytes.size(), 64u);
  voice_identity::Signature signature;
  std::copy(signature_bytes.begin(), signature_bytes.end(), signature.begin());

  const json envelope = json::parse(payload);
  EXPECT_EQ(envelope["body"], (json{{"probe", 1}}));
  EXPECT_EQ(envelope["installation_id"], (*device_)->installation_id());
  EXPECT_EQ(envelope["route"], "/v2/poll");
  EXPECT_EQ(envelope["version"], 2);
  // Parsing and serialising again gives the same text only if the payload was already compact with
  // its keys in order.
  EXPECT_EQ(platform::to_text(envelope), payload);  // compact, keys in order
  EXPECT_TRUE(openssl_verifies((*device_)->public_key(), voice_identity::signed_message(payload), signature));
  // The signature does not fit the payload alone, which shows that the prefix is part of what was
  // signed.
  EXPECT_FALSE(openssl_verifies((*device_)->public_key(), payload, signature));
}

TEST_F(TransportTest, TwoRequestsInTheSameSecondDifferInTheirNonce) {
  auto client = client_for(*service_);
  // The third group starts with the version digit 4 and the fourth with one of 8, 9, a or b, as a
  // random UUID requires.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // Sends one poll and returns the envelope the service last received. It must finish before the
  // next request is sent, because "last" holds a single request.
  auto sent_envelope = [&] {
    EXPECT_TRUE(request(client).ok());
    const json body = json::parse(service_->stats()["last"]["body"].get<std::string>());
    return json::parse(voice_identity::base64_decode(body["payload_b64"].get<std::string>())->view());
  };
  // Two tries at most: the pair may straddle a second boundary once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    json first = sent_envelope();
    json second = sent_envelope();
    // Envelopes from different seconds would differ even with equal nonces, so such a pair is
    // dropped and a new one is sent.
    if (first["timestamp"] != second["timestamp"]) continue;
    EXPECT_NE(first["nonce"], second["nonce"]);
    EXPECT_TRUE(std::regex_match(first["nonce"].get<std::string>(), uuid_v4)) << first["nonce"];
    EXPECT_TRUE(std::regex_match(second["nonce"].get<std::string>(), uuid_v4)) << second["nonce"];
    // With the nonces removed the rest must be equal, which shows that the nonce alone tells the
    // two requests apart.
    first.erase("nonce");
    second.erase("nonce");
    EXPECT_EQ(first, second);
    return;
  }
  FAIL() << "no two requests within one second";
}

TEST_F(TransportTest, AnAbandonedRequestHasNoVerdictAndTheClientCarriesOn) {
  using namespace asio::experimental::awaitable_operators;
  auto client = client_for(*service_);
  service_->misbehave({{"route", "/v2/poll"}, {"delay_ms", 5000}});
  // One snapshot for both counters. "requests" rises when a request arrives and "handled" when the
  // service is done with it; during the delay the first has moved and the second has not.
  const json before = service_->stats();
  const auto requests_before = before["requests"].get<int>();
  const auto handled_before = before["handled"].get<int>();

  // The request is given up as soon as the service holds it. The Result of
  // send travels in an optional: the race needs a default value.
  auto race = [&]() -> asio::awaitable<std::size_t> {
    // Both coroutines are named lambdas and not temporaries: a coroutine reads captures through
    // its lambda object, which therefore has to outlive the co_await below.
    auto polled = [&]() -> asio::awaitable<std::optional<platform::Result<json>>> {
      co_return co_await voice_identity::send(**device_, client, "/v2/poll", json::object());
    };
    // Finishes once the service has counted the request. Waiting for a fixed time instead could
    // cancel the request before it was sent.
    auto held = [&]() -> asio::awaitable<void> {
      while (service_->stats()["requests"].get<int>() == requests_before) {
        co_await platform::sleep_for(20ms);
      }
    };
    // The operator cancels the slower side and waits for it to wind up before it returns, so the
    // abandoned request is over when race() ends. Index 0 would mean that the poll answered first,
    // 1 that the service was seen holding it.
    auto winner = co_await (polled() || held());
    co_return winner.index();
  };
  EXPECT_EQ(runtime_.block_on(race()), 1u);
  // The race ended while the service still held the request back.
  EXPECT_EQ(service_->stats()["handled"].get<int>(), handled_before);

  // Waits until the service has finished with the abandoned request, so that the next one meets a
  // service that is idle again.
  ASSERT_TRUE(eventually([&] { return service_->stats()["handled"].get<int>() > handled_before; }));
  // Sent through the same client, to show that cancelling a request leaves it usable.
  auto next = request(client);
  ASSERT_TRUE(next.ok()) << next.message();
  // Only the second request reached a verdict.
  EXPECT_EQ(events_.take(), diagnostic("response", "200", "unrecognized"));
}

TEST_F(TransportTest, DestroyingTheClientEndsItsPendingRequestsWithoutAVerdict) {
  service_->misbehave({{"route", "/v2/poll"}, {"hang", true}});
  const auto requests_before = service_->stats()["requests"].get<int>();
  // Held by pointer so that the test can destroy the client at a chosen moment while its request
  // is still pending.
  auto client = std::make_unique<HttpsClient>(client_for(*service_));
  // References taken here: the coroutine must not read `client` itself,
  // which this thread resets while it runs.
  auto& device = **device_;
  auto& http = *client;
  // The lambda is passed uncalled, so co_spawn keeps it alive for as long as the coroutine runs.
  // use_future turns the outcome into a future that this thread can wait on.
  auto pending = asio::co_spawn(
      runtime_.executor(),
      [&]() -> asio::awaitable<std::optional<platform::Result<json>>> {
        co_return co_await voice_identity::send(device, http, "/v2/poll", json::object());
      },
      asio::use_future);
  // The client may be destroyed only once the request is under way. Earlier, the coroutine might
  // not have started and would then use a reference to a dead client.
  ASSERT_TRUE(eventually([&] { return service_->stats()["requests"].get<int>() > requests_before; }));

  client.reset();
  try {
    // Rethrows here what ended the coroutine. A returned Result, even a failed one such as a
    // timeout, would count as a verdict and reaches the failure below.
    pending.get();
    ADD_FAILURE() << "the request finished";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
  // Checked after get(), when the coroutine is over and can no longer write a line.
  EXPECT_EQ(events_.take(), "");
}

TEST_F(TransportTest, SequentialRequestsOfOneClientShareOneConnection) {
  const auto before = service_->stats()["connections"].get<int>();
  auto client = client_for(*service_);
  ASSERT_TRUE(request(client).ok());
  ASSERT_TRUE(request(client).ok());
  ASSERT_TRUE(request(client).ok());
  // Three requests, one new connection: the client keeps its connection open and uses it again.
  EXPECT_EQ(service_->stats()["connections"].get<int>(), before + 1);

  // A second client has connections of its own: the count does tell them apart.
  auto other = client_for(*service_);
  ASSERT_TRUE(request(other).ok());
  EXPECT_EQ(service_->stats()["connections"].get<int>(), before + 2);
}

TEST_F(TransportTest, ConcurrentRequestsOfOneClientEachGetTheirOwnVerdict) {
  using namespace asio::experimental::awaitable_operators;
  auto client = client_for(*service_);
  // The rule applies to the hangup route alone, so an answer handed to the wrong coroutine would
  // show up as a misplaced "ok" or "unknown_call".
  service_->misbehave({{"route", "/v2/hangup"}, {"status", 404}, {"body", R"({"error":"unknown_call"})"}});
  // One request as a coroutine. An error from the service is returned as a value and not thrown,
  // so it does not make && cancel the other two.
  auto one = [&](const char* route) -> asio::awaitable<std::optional<platform::Result<json>>> {
    json body{{"call_id", "x"}};  // g++ 12 rejects a braced list inside the co_await
    co_return co_await voice_identity::send(**device_, client, route, std::move(body));
  };
  auto all = [&]() -> asio::awaitable<std::vector<std::string>> {
    // Starts all three at once and resumes when the last has finished. The results are in the
    // order of the operands, not of completion, so each position can be matched to its route.
    auto results = co_await (one("/v2/poll") && one("/v2/hangup") && one("/v2/poll"));
    // The optional always holds a Result here, because one() returns what send gave it; the
    // dereference needs no check.
    auto outcome = [](const std::optional<platform::Result<json>>& r) {
      return r->ok() ? std::string("ok") : r->message();
    };
    co_return std::vector<std::string>{outcome(std::get<0>(results)), outcome(std::get<1>(results)),
                                       outcome(std::get<2>(results))};
  };
  EXPECT_EQ(runtime_.block_on(all()), (std::vector<std::string>{"ok", "unknown_call", "ok"}));

  // One whole line per request, in whatever order they finished.
  const std::string lines = events_.take();
  // A multiset ignores the order but keeps duplicates, so the two identical poll lines must both
  // be present.
  std::multiset<std::string> got;
  // Cuts after each newline and keeps it, to match what diagnostic() builds. Two lines mixed
  // together would give pieces that equal none of the expected ones.
  for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    got.insert(lines.substr(start, end - start + 1));
  }
  EXPECT_EQ(got, (std::multiset<std::string>{diagnostic("response", "200", "unrecognized"),
                                             diagnostic("response", "200", "unrecognized"),
                                             diagnostic("server", "404", "unrecognized", "/v2/hangup")}));
}

}  // namespace
