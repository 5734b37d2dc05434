// Two (or more) simulated devices in one call sandbox, for tests of real calls
// between real back ends. Run inside `tests/support/in-netns.sh --user`: the
// sandbox's STUN server listens on 192.0.2.1:19302 (the back end always asks
// that port), and the back end refuses to run as root.
//
// A CallSandbox holds what the devices share: a throw-away CA, coturn and the
// reference signaling service. A CallDevice is one installation: its own home,
// its own PipeWire session (a speaker null sink, the default sink, and a
// loopback microphone, the default source, fed a tone of its own, or an echo
// of its speaker), a recorder on its speaker, and the real back end inside
// with-keyring.sh, enrolled at the service.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "support/acoustic_echo.hpp"
#include "support/backend_process.hpp"
#include "support/echo_loop.hpp"
#include "support/pipewire_session.hpp"
#include "support/signaling_service.hpp"
#include "support/sink_recorder.hpp"
#include "support/stun_server.hpp"
#include "support/temp_dir.hpp"
#include "support/tone_feeder.hpp"

namespace test_support {

class CallSandbox {
 public:
  static constexpr unsigned short stun_port = 19302;

  // `signaling_ref`: the built quorbit-signaling-ref; `service_host`: where
  // the service listens (its certificate names it too). Throws when coturn or
  // the service cannot be started.
  explicit CallSandbox(const std::filesystem::path& signaling_ref,
                       const std::string& service_host = "127.0.0.1");
  CallSandbox(const CallSandbox&) = delete;
  CallSandbox& operator=(const CallSandbox&) = delete;

  SignalingService& service() { return *service_; }
  const std::filesystem::path& certs() const { return certs_.path(); }
  const std::string& stun_host() const { return stun_.host(); }

 private:
  TempDir certs_;
  StunServer stun_;
  std::optional<SignalingService> service_;
};

// A process seen in /proc.
struct ProcessInfo {
  pid_t pid = 0;
  std::string name;  // its comm, e.g. "pw-play"
};

// What a device's microphone carries, and which PipeWire session it uses.
struct DeviceAudio {
  double tone_hz = 0;        // a sine of this frequency (none when 0)
  double echo_seconds = 0;   // else, when > 0: what its speaker played this long before
  std::filesystem::path microphone_file;  // else, when given: this WAV, once
  // When true, in place of all of the above: a silent null source instead of
  // the loopback (whose feed is a sink too), so that the speaker is the
  // session's only sink.
  bool silent_microphone = false;
  // An existing PipeWire session (its XDG_RUNTIME_DIR) used as it is, as a
  // desktop's: nothing made, fed or recorded there. Empty: a private one.
  std::filesystem::path session;
  // The back end's echo canceller (QUORBIT_ECHO_CANCEL): off for a device
  // that is meant to send back what it hears.
  bool echo_cancel = true;
  // With tone_hz: a laptop's echo path beside the tone, the speaker's output
  // coming back into the microphone this much later at echo_path_gain
  // (AcousticEcho), constant to the sample.
  double echo_path_seconds = 0;
  double echo_path_gain = 0.5;
};

class CallDevice {
 public:
  static constexpr const char* speaker_sink = "quorbit-speaker";
  static constexpr const char* microphone_feed = "quorbit-mic";  // its source: "quorbit-mic.source"
  static constexpr const char* silent_microphone = "quorbit-silent-mic";  // DeviceAudio::silent_microphone

  // Starts everything, waits for the back end's identity and enrolls its key.
  // `name`: how the device appears to its contacts; `tone_hz`: what its
  // microphone carries. Throws when any part does not start.
  CallDevice(CallSandbox& sandbox, std::string name, double tone_hz)
      : CallDevice(sandbox, std::move(name), DeviceAudio{.tone_hz = tone_hz}) {}
  // `extra_env`: more NAME=value settings for the back end (the test
  // executable's overrides, e.g. QUORBIT_TIMELINE_FILE).
  CallDevice(CallSandbox& sandbox, std::string name, DeviceAudio audio,
             std::vector<std::string> extra_env = {});
  CallDevice(const CallDevice&) = delete;
  CallDevice& operator=(const CallDevice&) = delete;

  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }
  double tone_hz() const { return audio_.tone_hz; }

  // Commands: one line (the line feed is added), or a JSON object.
  void send(const std::string& line);
  void send(const char* line) { send(std::string(line)); }
  void send(const platform::json& command);

  // Skips events until a state event satisfies `match`.
  std::optional<platform::json> state_where(const std::function<bool(const platform::json&)>& match,
                                            std::chrono::milliseconds timeout = 10s);
  // The next state with "ready" and "online" both true.
  std::optional<platform::json> ready_and_online(std::chrono::milliseconds timeout = 60s);
  // The next "diagnostic" event for `route` (e.g. "/v2/call").
  std::optional<platform::json> diagnostic(const std::string& route,
                                           std::chrono::milliseconds timeout = 10s);
  // Skips events until one satisfies `match`.
  std::optional<platform::json> event_where(const std::function<bool(const platform::json&)>& match,
                                            std::chrono::milliseconds timeout = 10s);
  // Every event read so far (including those the waits above skipped), in
  // order; only those named `name` when it is given.
  std::vector<platform::json> events_seen(const std::string& name = "") const;
  // The last state event read so far.
  std::optional<platform::json> last_state() const;

  BackendProcess& backend() { return *backend_; }
  // What the device's speaker played since the device started (a private
  // session only).
  SinkRecorder& speaker() { return *speaker_; }
  // Its microphone's tone (a device made with one).
  ToneFeeder& tone() { return *tone_; }
  const std::filesystem::path& home() const { return home_.path(); }
  // The PipeWire session: hand it to tools (XDG_RUNTIME_DIR) that should
  // reach this device's audio.
  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  // <home>/data/Quorbit and <home>/data/Quorbit/Voice/Diagnostics
  std::filesystem::path data_dir() const;
  std::filesystem::path diagnostics_dir() const;

  // The real quorbit-backend-test process (not its wrapper scripts); none
  // when it is not running.
  std::optional<pid_t> backend_pid();
  // From /proc, for the real back end; none when it cannot be read.
  std::optional<std::size_t> thread_count();
  std::optional<std::size_t> open_fd_count();
  std::vector<ProcessInfo> children();
  // SIGKILL to the real back end, as a crash would; then waits until its
  // wrapper is gone. The wrapper kills whatever else was left in its process
  // group (the keyring daemon, and any tool the back end left behind), so
  // look at children() before killing when that matters.
  bool kill_backend();
  // SIGKILL to the PipeWire server and session manager of this device's
  // private session, as a crash of the desktop's audio would; the number of
  // processes killed.
  int kill_pipewire();
  // `signal` to the session manager (WirePlumber) of this device's private
  // session alone; the number of processes signalled.
  int signal_session_manager(int signal);
  // Starts the back end again on the same home and keyring (after
  // kill_backend, or after it quit) and waits for its identity.
  void restart_backend();
  // The environment the back end runs in (inside with-keyring.sh).
  std::vector<std::string> backend_env() const;

 private:
  void start_backend();

  CallSandbox& sandbox_;
  std::string name_;
  DeviceAudio audio_;
  std::vector<std::string> extra_env_;
  // Destroyed in reverse: the back end goes before the audio it uses, and
  // everything before the home it lives in.
  TempDir home_;
  std::optional<PipeWireSession> pipewire_;
  std::filesystem::path runtime_dir_;
  std::optional<ToneFeeder> tone_;
  std::optional<EchoLoop> echo_;
  std::optional<AcousticEcho> acoustic_echo_;
  std::optional<SinkRecorder> speaker_;
  std::optional<BackendProcess> backend_;
  std::string id_;
  std::optional<pid_t> backend_pid_;  // cached once found
};

// Pairs the devices at the service (its control channel: `a` appears to `b`
// under a.name() and the other way round), then waits until each device's
// state lists the other under "contacts".
testing::AssertionResult pair_devices(CallSandbox& sandbox, CallDevice& a, CallDevice& b,
                                      std::chrono::milliseconds timeout = 30s);

// The text of a /proc file; none when it cannot be read (the process ended).
std::optional<std::string> read_proc_file(const std::string& path);

// The real back end (the test executable) among the descendants of
// `wrapper`: the wrapper scripts (with-keyring.sh, dbus-run-session, sh)
// stand between a BackendProcess and it. None when it is not running.
std::optional<pid_t> backend_under(pid_t wrapper);

// Processes whose parent is `pid`.
std::vector<ProcessInfo> child_processes(pid_t pid);

}  // namespace test_support
