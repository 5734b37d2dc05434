// quorbit-sandbox: the back end in this terminal, against a local signaling
// service, with a second device "Echo" already paired, which answers every
// call and sends back what it hears about a second later.
//
// Standard input and output are the back end's own, line for line, as a
// front end would see them (the first line is its "identity" event); the
// sandbox speaks on standard error. End of input ends the back end, then
// everything else. Run it inside tests/support/in-netns.sh --user
// (scripts/run.sh does): the devices meet over the sandbox's own network.
//
// Audio: the PipeWire session of XDG_RUNTIME_DIR when one runs there (a
// desktop's: call Echo and hear yourself), else a private one with a silent
// microphone.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/json.hpp"
#include "support/call_device.hpp"
#include "support/network/turn_relay.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json;
using test_support::CallDevice;
using test_support::CallSandbox;
using namespace std::chrono_literals;

constexpr double echo_delay_s = 1.0;

void say(const std::string& text) { std::fprintf(stderr, "sandbox: %s\n", text.c_str()); }

test_support::DeviceAudio your_audio() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (runtime && *runtime && fs::is_socket(fs::path(runtime) / "pipewire-0", ec)) {
    say(std::string("using the PipeWire session of ") + runtime);
    return {.session = runtime};
  }
  say("no PipeWire session running here: using a private one (a silent microphone, a speaker "
      "nobody hears)");
  return {};
}

// Writes every line the device's back end has written and that was not
// written yet.
void forward(CallDevice& device, std::size_t& written) {
  const auto& lines = device.backend().lines();
  for (; written < lines.size(); ++written) std::printf("%s\n", lines[written].c_str());
  std::fflush(stdout);
}

// Echo answers whatever rings; its status changes are told on standard error.
class EchoAnswerer {
 public:
  explicit EchoAnswerer(CallDevice& echo) : echo_(echo) {}

  void pump() {
    while (echo_.backend().next_line(0ms)) {
    }
    const auto& lines = echo_.backend().lines();
    for (; seen_ < lines.size(); ++seen_) {
      json e = json::parse(lines[seen_], nullptr, false);
      if (!e.is_object() || e.value("event", "") != "state") continue;
      const std::string status = e.value("status", "");
      if (status != last_status_) say("Echo: " + status);
      last_status_ = status;
      const bool ringing = e.value("incoming", false) && !e.value("active", false);
      if (ringing && !answered_) echo_.send(json{{"action", "answer"}});
      answered_ = ringing;
    }
  }

 private:
  CallDevice& echo_;
  std::size_t seen_ = 0;
  std::string last_status_;
  bool answered_ = false;
};

int run() {
  say("starting the signaling service, a STUN server, a TURN relay and Echo");
  CallSandbox sandbox(QUORBIT_SIGNALING_REF);
  test_support::network::TurnRelay relay(sandbox.stun_host(), sandbox.certs(), "sandbox", "sandbox-relay-password");
  const std::vector<std::string> relays = {"QUORBIT_TURN_SERVERS=" + relay.uris({"udp", "tcp", "tls"})};
  // Its canceller off: cancelling what it hears is the opposite of its job.
  CallDevice echo(sandbox, "Echo", {.echo_seconds = echo_delay_s, .echo_cancel = false}, relays);
  CallDevice you(sandbox, "You", your_audio(), relays);
  if (auto paired = test_support::pair_devices(sandbox, you, echo); !paired) {
    say(std::string("could not pair with Echo: ") + paired.message());
    return 1;
  }
  say("ready. Echo is a contact; call it with");
  say(R"(  {"action":"call","peer":")" + echo.id() + R"("})");
  say("and end the call with {\"action\":\"hangup\"}. End of input (Ctrl-D) stops everything.");

  std::size_t written = 0;
  forward(you, written);
  EchoAnswerer answerer(echo);
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  bool input_open = true;
  for (;;) {
    if (input_open) {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n > 0) {
          you.backend().send_raw(std::string(chunk, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          you.backend().close_input();
          input_open = false;
        }
      }
    }
    const auto line = you.backend().next_line(input_open ? 1ms : 50ms);
    forward(you, written);
    answerer.pump();
    if (!line && !input_open) {
      if (auto status = you.backend().wait_exit(0ms)) return status->exited ? status->code : 128 + status->code;
    }
  }
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    say(e.what());
    return 1;
  }
}
