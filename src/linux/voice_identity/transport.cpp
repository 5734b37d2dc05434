#include "voice_identity/transport.hpp"

#include <chrono>
#include <optional>
#include <system_error>
#include <variant>

#include "platform/emit.hpp"
#include "platform/uuid.hpp"
#include "voice_identity/envelope.hpp"
#include "voice_identity/verdict.hpp"

namespace voice_identity {

namespace {

platform::Result<platform::json> report(Verdict verdict) {
  // The host sees the exchange before the caller acts on its outcome.
  platform::emit(verdict.diagnostic);
  return std::move(verdict.result);
}

}  // namespace

asio::awaitable<platform::Result<platform::json>> send(const Identity& identity,
                                                       const HttpsClient& client,
                                                       std::string route, platform::json body) {
  auto timestamp = unix_seconds(std::chrono::system_clock::now());
  if (!timestamp) co_return timestamp.error();
  const std::string payload = envelope_payload(body, identity.installation_id(),
                                               platform::uuid_v4(), route, *timestamp);
  const Signature signature = identity.sign(signed_message(payload));

  Exchange exchange = co_await client.post(route, http_body(payload, signature));

  // The answer may have been on its way when the caller gave up: an abandoned
  // request has no verdict, whichever came first.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) {
    throw std::system_error(asio::error::operation_aborted);
  }

  if (auto* response = std::get_if<HttpResponse>(&exchange)) {
    co_return report(decode_response(route, response->status, response->body));
  }
  if (auto* failure = std::get_if<TransportFailure>(&exchange)) {
    co_return report(transport_failure(route, failure->code));
  }
  // Over the size limit: an error of its own, without a diagnostic.
  co_return platform::error(std::get<Oversize>(exchange).message);
}

platform::Result<platform::json> request(const Identity& identity, const HttpsClient& client,
                                         platform::Runtime& runtime, std::string route,
                                         platform::json body) {
  return runtime.block_on(send(identity, client, std::move(route), std::move(body)));
}

}  // namespace voice_identity
