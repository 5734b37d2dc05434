// The shared call state that the front end is shown. The worker, the call
// session and the tests write it; the state publisher reads it.
#pragma once

#include <mutex>
#include <string>

#include "platform/result.hpp"

namespace voice_call {

struct ViewFields {
  std::string status;
  std::string caller;
  bool incoming = false;
  bool active = false;
  bool online = false;
  bool muted = false;
  bool busy = false;
  bool ready = false;
  bool operator==(const ViewFields&) const = default;
};

class View {
 public:
  // A copy taken under the lock.
  ViewFields snapshot() const {
    std::lock_guard guard(lock_);
    return fields_;
  }

  // Runs f(fields) under the lock: for a few field writes or one
  // read-and-decide. Never wait inside f.
  template <class F>
  decltype(auto) update(F&& f) {
    std::lock_guard guard(lock_);
    return f(fields_);
  }

 private:
  mutable std::mutex lock_;
  ViewFields fields_;
};

// Replaces status and caller and sets active and incoming; leaves online,
// muted, busy and ready alone.
void show(View& view, const std::string& status, bool active, bool incoming,
          const std::string& caller);

// show(view, status, false, false, "").
void show(View& view, const std::string& status);

// An error value whose text is exactly `message`.
inline platform::Error fail(std::string message) { return platform::Error{std::move(message)}; }

}  // namespace voice_call
