// quorbit-sandbox: the back end in this terminal, against a local signaling
// service, with a second device "Echo" already paired, which answers every
// call and sends back what it hears about a second later, and calls you when
// asked (":call-me").
//
// Standard output carries the back end's events alone, line for line, as a
// front end would see them (the first is its "identity" event), without the
// idle loop's successful polls unless --verbose; everything else, the
// sandbox's own lines included, goes to standard error. Standard input is the
// back end's, except lines that start with ":", which are the sandbox's. The
// sandbox ends when the back end does, with its exit status; end of input,
// SIGTERM, SIGHUP (the terminal closed) and SIGINT end the back end first.
// Every helper it started goes with it. Run it inside
// tests/support/in-netns.sh --user (scripts/run.sh does): the devices meet
// over the sandbox's own network.
//
// Audio: the PipeWire session of XDG_RUNTIME_DIR when one runs there (a
// desktop's: call Echo and hear yourself), else a private one with a silent
// microphone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/json.hpp"
#include "platform/uuid.hpp"
#include "sandbox/echo_device.hpp"
#include "support/call_device.hpp"
#include "support/network/turn_relay.hpp"

namespace {

namespace fs = std::filesystem;
using platform::json;
using sandbox::EchoDevice;
using sandbox::say;
using test_support::CallDevice;
using test_support::CallSandbox;
using namespace std::chrono_literals;

constexpr double echo_delay_s = 1.0;
// How long Echo's call rings before it gives up (a missed call) unless asked
// otherwise.
constexpr int default_ring_s = 20;
// How long the back end has to end on its own once its input is closed.
constexpr auto backend_stop_limit = 15s;

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int signal) { stop_signal = signal; }

void catch_stop_signals() {
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
  // A terminal that went away fails writes instead of ending the sandbox
  // before it has stopped its helpers.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTTOU, SIG_IGN);
}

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

// The back end's events, on the file the sandbox keeps for them.
class EventOutput {
 public:
  EventOutput(FILE* out, bool verbose) : out_(out), verbose_(verbose) {}

  // Writes every line the back end has written and that was not written yet.
  void forward(CallDevice& device) {
    const auto& lines = device.backend().lines();
    for (; written_ < lines.size(); ++written_) {
      if (!verbose_ && is_idle_poll(lines[written_])) continue;
      std::fprintf(out_, "%s\n", lines[written_].c_str());
    }
    std::fflush(out_);
  }

 private:
  // A successful poll: one every 640 ms while nothing happens.
  static bool is_idle_poll(const std::string& line) {
    json e = json::parse(line, nullptr, false);
    return e.is_object() && e.value("event", "") == "diagnostic" && e.value("route", "") == "/v2/poll" &&
           e.value("category", "") == "response";
  }

  FILE* out_;
  bool verbose_;
  std::size_t written_ = 0;
};

void help(const std::string& echo_id) {
  say("Echo is a contact; call it with");
  say(R"(  {"action":"call","peer":")" + echo_id + R"("})");
  say("and end the call with {\"action\":\"hangup\"}. Sandbox commands:");
  say("  :call-me [SECONDS]  Echo calls you; it gives up after SECONDS (default " +
      std::to_string(default_ring_s) + ") unless you answer or decline");
  say("  :help               this list");
  say("End of input (Ctrl-D) stops everything.");
}

void sandbox_command(const std::string& line, EchoDevice& echo, const std::string& you) {
  std::string word = line.substr(1, line.find(' ') == std::string::npos ? std::string::npos : line.find(' ') - 1);
  if (word == "call-me") {
    int seconds = default_ring_s;
    if (auto space = line.find(' '); space != std::string::npos) seconds = std::atoi(line.c_str() + space + 1);
    if (seconds <= 0) seconds = default_ring_s;
    echo.call(you, std::chrono::seconds(seconds));
  } else if (word == "help") {
    help(echo.id());
  } else {
    say("no sandbox command \"" + line + "\"; :help lists them");
  }
}

// Until the back end ends; its exit status.
int serve(CallDevice& you, EchoDevice& echo, EventOutput& events) {
  events.forward(you);
  ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK);
  bool input_open = true;
  std::string typed;  // input not yet ended by a line feed
  auto close_input = [&] {
    if (!typed.empty()) you.backend().send_raw(typed);
    typed.clear();
    you.backend().close_input();
    input_open = false;
  };
  std::optional<std::chrono::steady_clock::time_point> stopping;
  for (;;) {
    if (stop_signal && input_open) {
      say(std::string("stopping on SIG") + ::sigabbrev_np(stop_signal));
      close_input();
      stopping = std::chrono::steady_clock::now();
    }
    if (input_open) {
      pollfd p{0, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n > 0) {
          typed.append(chunk, static_cast<std::size_t>(n));
          for (auto nl = typed.find('\n'); nl != std::string::npos; nl = typed.find('\n')) {
            std::string line = typed.substr(0, nl + 1);
            typed.erase(0, nl + 1);
            if (line[0] == ':') sandbox_command(line.substr(0, line.find_last_not_of("\r\n") + 1), echo, you.id());
            else you.backend().send_raw(line);
          }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          close_input();
        }
      }
    }
    while (you.backend().next_line(input_open ? 1ms : 20ms)) {
    }
    events.forward(you);
    echo.pump();
    if (auto status = you.backend().wait_exit(0ms)) {
      while (you.backend().next_line(0ms)) {
      }
      events.forward(you);
      const int code = status->exited ? status->code : 128 + status->code;
      say("the back end ended with status " + std::to_string(code));
      return stop_signal ? 128 + stop_signal : code;
    }
    if (stopping && std::chrono::steady_clock::now() - *stopping > backend_stop_limit) {
      say("the back end did not end; stopping it");
      return 128 + stop_signal;  // the device's owner kills what is left
    }
  }
}

int run(bool verbose) {
  // Events keep the real standard output; whatever else writes there (the
  // test pieces' failure reports among them) goes to standard error.
  const int events_fd = ::dup(STDOUT_FILENO);
  FILE* events_file = events_fd >= 0 ? ::fdopen(events_fd, "w") : nullptr;
  if (events_file == nullptr || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    say(std::string("cannot set up the output: ") + std::strerror(errno));
    return 1;
  }
  EventOutput events(events_file, verbose);

  say("starting the signaling service, a STUN server, a TURN relay and Echo");
  CallSandbox sandbox(QUORBIT_SIGNALING_REF);
  // A relay configured as a release build would have one; this run's own
  // credential, made up now.
  test_support::network::TurnRelay relay(sandbox.stun_host(), sandbox.certs(), "sandbox",
                                         platform::uuid_v4());
  const std::vector<std::string> relays = {"QUORBIT_TURN_SERVERS=" +
                                           relay.uris({"udp", "tcp", "tls"})};
  // Its canceller off: cancelling what it hears is the opposite of its job.
  CallDevice echo_device(sandbox, "Echo", {.echo_seconds = echo_delay_s, .echo_cancel = false},
                         relays);
  if (stop_signal) return 128 + stop_signal;
  CallDevice you(sandbox, "You", your_audio(), relays);
  if (auto paired = test_support::pair_devices(sandbox, you, echo_device); !paired) {
    say(std::string("could not pair with Echo: ") + paired.message());
    return 1;
  }
  EchoDevice echo(echo_device);
  say("ready.");
  help(echo.id());
  return serve(you, echo, events);
}

}  // namespace

int main(int argc, char** argv) {
  catch_stop_signals();
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else {
      std::fprintf(stderr, "usage: quorbit-sandbox [--verbose]\n");
      return 2;
    }
  }
  try {
    return run(verbose);
  } catch (const std::exception& e) {
    say(e.what());
    return 1;
  }
}
