#include "sandbox/echo_device.hpp"

#include <cstdio>

namespace sandbox {

using platform::json;
using namespace std::chrono_literals;

namespace {

// A call placed while Echo's last one is still being torn down is dropped by
// that call; so Echo waits this long after its last call ended, and places
// the call again when it has not started within the retry time.
constexpr auto settle_after_call = 1500ms;
constexpr auto retry_after = 5s;

}  // namespace

void say(const std::string& text) { std::fprintf(stderr, "sandbox: %s\n", text.c_str()); }

void EchoDevice::call(const std::string& peer, std::chrono::seconds give_up) {
  say("Echo calls you; answer with {\"action\":\"answer\"} or decline with {\"action\":\"decline\"}");
  callee_ = peer;
  give_up_ = give_up;
  calling_ = Calling::waiting;
}

void EchoDevice::place() {
  device_.send(json{{"action", "call"}, {"peer", callee_}});
  calling_ = Calling::placed;
  placed_at_ = Clock::now();
  rang_at_.reset();
}

void EchoDevice::pump() {
  while (device_.backend().next_line(0ms)) {
  }
  const auto& lines = device_.backend().lines();
  for (; seen_ < lines.size(); ++seen_) {
    json e = json::parse(lines[seen_], nullptr, false);
    if (!e.is_object() || e.value("event", "") != "state") continue;
    const std::string status = e.value("status", "");
    if (status != last_status_) say("Echo: " + status);
    last_status_ = status;
    const bool ringing = e.value("incoming", false) && !e.value("active", false);
    if (ringing && !answered_) device_.send(json{{"action", "answer"}});
    answered_ = ringing;
    const bool active = e.value("active", false);
    if (active_ && !active) idle_since_ = Clock::now();
    active_ = active;
    if (calling_ == Calling::placed && active) calling_ = Calling::ringing;
    if (calling_ == Calling::ringing && status == "Ringing" && !rang_at_) rang_at_ = Clock::now();
    else if (calling_ == Calling::ringing && (!active || status == "Connected")) calling_ = Calling::no;
  }
  const auto now = Clock::now();
  if (calling_ == Calling::waiting && !active_ && now - idle_since_ > settle_after_call) place();
  if (calling_ == Calling::placed && now - placed_at_ > retry_after) place();
  if (calling_ == Calling::ringing && rang_at_ && now - *rang_at_ > give_up_) {
    say("Echo gives up: nobody answered");
    device_.send(json{{"action", "hangup"}});
    calling_ = Calling::no;
  }
}

}  // namespace sandbox
