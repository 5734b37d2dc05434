// The HTTPS client of one identity: POSTs a JSON body to the signaling
// service with verified TLS, an 8 s total limit, no redirects, reused
// connections and a bounded response. libcurl runs on a thread of the
// client's own; each result resumes the awaiting coroutine on its executor.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>

#include "platform/result.hpp"

namespace voice_identity {

inline constexpr std::chrono::milliseconds request_time_limit{8000};
inline constexpr std::size_t response_limit_bytes = 2'000'000;
inline constexpr const char* declared_too_large_text = "Signaling response too large";
inline constexpr const char* body_too_large_text = "Server response too large";

// A complete response: any status, the whole body.
struct HttpResponse {
  long status = 0;
  std::string body;
};
// No complete response: "network_timeout", "network_connect" or "network_request".
struct TransportFailure {
  std::string code;
};
// The response passed the size limit: one of the two sentences above.
struct Oversize {
  std::string message;
};
using Exchange = std::variant<HttpResponse, TransportFailure, Oversize>;

struct ClientConfig {
  std::string base_url;       // https origin, no path, no trailing slash
  std::string extra_ca_file;  // PEM roots trusted besides the system's, or empty
};

class HttpsClient {
 public:
  // Configured from platform::settings().
  static platform::Result<HttpsClient> create();
  static platform::Result<HttpsClient> create(ClientConfig config);

  HttpsClient(HttpsClient&&) noexcept;
  HttpsClient& operator=(HttpsClient&&) noexcept;
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;
  // Requests still in flight end with asio::error::operation_aborted.
  ~HttpsClient();

  // POSTs `body` (JSON text) to the base URL followed by `route`. Safe to call
  // from several threads at once. Cancelling the awaiting coroutine drops the
  // transfer and its connection and ends the wait with
  // asio::error::operation_aborted, thrown like any cancelled Asio operation.
  asio::awaitable<Exchange> post(std::string route, std::string body) const;

 private:
  class Impl;
  explicit HttpsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace voice_identity
