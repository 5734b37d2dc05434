// Signed requests to the signaling service: each call builds and signs one
// envelope, POSTs it once with the identity's client, writes one "diagnostic"
// event for every exchange that reached a verdict, and yields the response
// object or a short error code. Nothing is retried.
#pragma once

#include <asio.hpp>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "voice_identity/https_client.hpp"
#include "voice_identity/identity.hpp"

namespace voice_identity {

// Runs on the awaiting coroutine's executor. `identity` and `client` must
// outlive the wait. A caller that abandons the wait (cancels the awaiting
// coroutine) gets asio::error::operation_aborted thrown, and the request has
// no verdict and writes no diagnostic.
asio::awaitable<platform::Result<platform::json>> send(const Identity& identity,
                                                       const HttpsClient& client,
                                                       std::string route, platform::json body);

// The same, driven to completion on `runtime` from a thread that is not one
// of its own (the dispatcher's).
platform::Result<platform::json> request(const Identity& identity, const HttpsClient& client,
                                         platform::Runtime& runtime, std::string route,
                                         platform::json body);

}  // namespace voice_identity
