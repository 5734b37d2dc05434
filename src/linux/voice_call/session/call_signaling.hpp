// How a call session reaches the signaling service: one signed request at a
// time. The desktop sends them with the device identity; cancelling the wait
// abandons the request.
#pragma once

#include <asio.hpp>
#include <string>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace voice_call {

class CallSignaling {
 public:
  virtual ~CallSignaling() = default;
  virtual asio::awaitable<platform::Result<platform::json>> send(std::string route,
                                                                 platform::json body) = 0;
};

}  // namespace voice_call
