// The shared call state that the front end is shown. The worker, the call
// session and the tests write it; the state publisher reads it.
#pragma once

#include <cstdint>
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
    StatusWatch watch{fields_, status_changes_, fields_.status};
    return f(fields_);
  }

  // How often the status has changed so far: a writer that notes it after
  // showing something can tell later whether that is still what is shown,
  // whoever wrote in between.
  std::uint64_t status_changes() const {
    std::lock_guard guard(lock_);
    return status_changes_;
  }

 private:
  // Counts a change of the status when an update ends.
  struct StatusWatch {
    const ViewFields& fields;
    std::uint64_t& changes;
    std::string before;
    ~StatusWatch() {
      if (fields.status != before) ++changes;
    }
  };

  mutable std::mutex lock_;
  ViewFields fields_;
  std::uint64_t status_changes_ = 0;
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
