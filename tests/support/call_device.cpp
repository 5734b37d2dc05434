/*
 * Builds simulated devices for call tests and looks into their processes through /proc. A device
 * brings up its audio first, then the back end, then enrolls the key found in its home; a part
 * that fails to start throws from the constructor. Waiting methods consume the back end's event
 * stream, while the lines already read stay available for looking back. Process queries start at
 * the wrapper's pid and search its descendants for the real back end, whose pid is cached and
 * checked again before use.
 */
#include "support/call_device.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;
using platform::json;

// A process may end between listing /proc and reading its files: reading
// then fails with ESRCH (which an ifstream turns into an exception).
std::optional<std::string> read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  // The loop ends on 0 at the end of the file or on a negative result for an error; after an error
  // the partial text is dropped.
  if (n < 0) return std::nullopt;
  return text;
}

namespace {

bool is_state(const json& e) { return e.value("event", "") == "state"; }

// Numeric entries of a /proc directory.
std::vector<pid_t> numeric_entries(const fs::path& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  // The error_code overloads keep a failing directory read from throwing; the entries found up to
  // then are returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Parent pid and comm from /proc/PID/stat ("pid (comm) state ppid ..."); the
// comm may hold spaces and parentheses, so split at the last ')'.
std::optional<std::pair<pid_t, std::string>> parent_and_name(pid_t pid) {
  const auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const std::string& stat = *text;
  // For "42 (a) b) S 7" the first '(' and the last ')' enclose the name "a) b", and the parent
  // read after them is 7.
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  long ppid = 0;
  if (!(rest >> state >> ppid)) return std::nullopt;
  return std::pair{static_cast<pid_t>(ppid), stat.substr(open + 1, close - open - 1)};
}

bool runs_backend(pid_t pid) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // The link cannot be read once the process has ended or when access is denied; both count as not
  // the back end.
  if (ec) return false;
  const fs::path want = fs::weakly_canonical(backend_executable(), ec);
  // A binary rebuilt while it runs shows as "… (deleted)".
  return exe == want || exe.string() == want.string() + " (deleted)";
}

std::optional<std::size_t> count_entries(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  fs::directory_iterator it(dir, ec);
  // A directory that cannot be opened gives none, which callers can tell apart from a count of 0.
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    ++n;
  }
  return n;
}

}  // namespace

// Scans all of /proc on each call and finds direct children only; a process that ends during the
// scan is left out.
std::vector<ProcessInfo> child_processes(pid_t pid) {
  std::vector<ProcessInfo> children;
  for (pid_t candidate : numeric_entries("/proc")) {
    auto info = parent_and_name(candidate);
    if (info && info->first == pid) children.push_back({candidate, info->second});
  }
  return children;
}

CallSandbox::CallSandbox(const fs::path& signaling_ref, const std::string& service_host)
    : stun_(stun_port) {
  // The certificates have to be in place before the service starts with their directory, which is
  // why service_ is filled in the body and not in the initializer list.
  make_test_ca(certs_.path(), "Quorbit Test CA", service_host == "127.0.0.1" ? "" : service_host);
  service_.emplace(signaling_ref, certs_.path(), service_host);
}

CallDevice::CallDevice(CallSandbox& sandbox, std::string name, DeviceAudio audio,
                       std::vector<std::string> extra_env)
    : sandbox_(sandbox),
      name_(std::move(name)),
      audio_(std::move(audio)),
      extra_env_(std::move(extra_env)) {
  // With an existing session the optional audio members stay empty, so speaker() and tone() must
  // not be called on such a device.
  if (!audio_.session.empty()) {
    runtime_dir_ = audio_.session;
  } else {
    PipeWireDevices devices;
    devices.sinks = {{speaker_sink, name_ + " speaker"}};
    // With an echo path neither a source nor a feed is requested here: AcousticEcho makes
    // "quorbit-mic.source" itself, and the name must be free for it.
    if (audio_.silent_microphone) devices.sources = {{silent_microphone, name_ + " microphone"}};
    else if (audio_.echo_path_seconds == 0) devices.microphone_feed = microphone_feed;
    pipewire_.emplace(devices, PipeWireSession::RuntimeDir::kept);
    if (!pipewire_->failure().empty())
      throw std::runtime_error(name_ + ": " + pipewire_->failure());
    runtime_dir_ = pipewire_->runtime_dir();
    // The first matching branch wins, so tone_hz = 440 together with echo_seconds = 1 feeds only
    // the tone.
    if (audio_.silent_microphone) {
      // Nothing to feed.
    } else if (audio_.echo_path_seconds > 0) {
      acoustic_echo_.emplace(runtime_dir(), speaker_sink, std::string(microphone_feed) + ".source",
                             audio_.tone_hz, audio_.echo_path_seconds, audio_.echo_path_gain);
      if (!acoustic_echo_->failure().empty())
        throw std::runtime_error(name_ + ": " + acoustic_echo_->failure());
    } else if (audio_.tone_hz > 0) {
      tone_.emplace(runtime_dir(), microphone_feed, audio_.tone_hz);
    } else if (audio_.echo_seconds > 0) {
      echo_.emplace(runtime_dir(), speaker_sink, microphone_feed, audio_.echo_seconds);
      if (!echo_->failure().empty()) throw std::runtime_error(name_ + ": " + echo_->failure());
    } else if (!audio_.microphone_file.empty()) {
      tone_.emplace(runtime_dir(), microphone_feed, audio_.microphone_file);
    }
    // Covers both the sine and the WAV file, since both branches fill tone_.
    if (tone_ && !tone_->failure().empty())
      throw std::runtime_error(name_ + ": " + tone_->failure());
    // Recording begins before the back end starts, so its earliest output is captured too.
    speaker_.emplace(speaker_sink, runtime_dir());
    if (!speaker_->failure().empty()) throw std::runtime_error(name_ + ": " + speaker_->failure());
  }

  start_backend();
  // Enrolling needs id_, which start_backend sets from the identity event, so the binding is read
  // only after that call.
  auto binding = json::parse(read_file(data_dir() / "Voice/device-binding.json"));
  sandbox_.service().enroll(id_, binding.at("public_key_b64").get<std::string>());
}

std::vector<std::string> CallDevice::backend_env() const {
  // The qualification is needed: inside the class the plain name would find this member function,
  // not the free one.
  auto env = test_support::backend_env(home());
  env.push_back("QUORBIT_SIGNALING_URL=" + sandbox_.service().base_url());
  env.push_back("QUORBIT_CA_FILE=" + (sandbox_.certs() / "ca.pem").string());
  env.push_back("QUORBIT_STUN_HOST=" + sandbox_.stun_host());
  env.push_back("XDG_RUNTIME_DIR=" + runtime_dir().string());
  if (!audio_.echo_cancel) env.push_back("QUORBIT_ECHO_CANCEL=off");
  env.insert(env.end(), extra_env_.begin(), extra_env_.end());
  return env;
}

void CallDevice::start_backend() {
  // A pid cached for an earlier back end says nothing about the new one.
  backend_pid_.reset();
  backend_.emplace(backend_env());
  auto identity = backend_->wait_for_event("identity", 60s);
  if (!identity) throw std::runtime_error(name_ + ": the back end sent no identity event");
  const std::string id = identity->value("installation", "");
  if (id.empty()) throw std::runtime_error(name_ + ": identity without an installation id");
  // id_ is empty on the first start only. After a restart on the same home a different id would no
  // longer match the one enrolled at the service, so it is an error.
  if (!id_.empty() && id != id_)
    throw std::runtime_error(name_ + ": the installation id changed from " + id_ + " to " + id);
  id_ = id;
}

// Keeps id_ and does not enroll again; the service still knows the device from its construction.
void CallDevice::restart_backend() {
  backend_.reset();
  start_backend();
}

fs::path CallDevice::data_dir() const { return home() / "data/Quorbit"; }
fs::path CallDevice::diagnostics_dir() const { return data_dir() / "Voice/Diagnostics"; }

void CallDevice::send(const std::string& line) { backend_->send(line); }
void CallDevice::send(const json& command) { backend_->send(platform::to_text(command)); }

std::optional<json> CallDevice::event_where(const std::function<bool(const json&)>& match,
                                            std::chrono::milliseconds timeout) {
  return backend_->wait_for(match, timeout);
}

std::optional<json> CallDevice::state_where(const std::function<bool(const json&)>& match,
                                            std::chrono::milliseconds timeout) {
  return event_where([&](const json& e) { return is_state(e) && match(e); }, timeout);
}

std::optional<json> CallDevice::ready_and_online(std::chrono::milliseconds timeout) {
  // A missing field counts as false, so a state without "online" does not end the wait.
  return state_where(
      [](const json& e) { return e.value("ready", false) && e.value("online", false); }, timeout);
}

std::optional<json> CallDevice::diagnostic(const std::string& route,
                                           std::chrono::milliseconds timeout) {
  return event_where(
      [&](const json& e) {
        return e.value("event", "") == "diagnostic" && e.value("route", "") == route;
      },
      timeout);
}

std::vector<json> CallDevice::events_seen(const std::string& name) const {
  std::vector<json> events;
  for (const auto& line : backend_->lines()) {
    // Parsing without exceptions turns a line that is not JSON into a discarded value, which
    // is_object() then rejects.
    json e = json::parse(line, nullptr, false);
    if (e.is_object() && (name.empty() || e.value("event", "") == name)) events.push_back(std::move(e));
  }
  return events;
}

std::optional<json> CallDevice::last_state() const {
  const auto& lines = backend_->lines();
  // Walks backwards, so the first state found is the latest one.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    json e = json::parse(*it, nullptr, false);
    if (e.is_object() && is_state(e)) return e;
  }
  return std::nullopt;
}

// Searches breadth first from the wrapper, which itself is never returned.
std::optional<pid_t> backend_under(pid_t wrapper) {
  std::deque<pid_t> pending{wrapper};
  std::set<pid_t> visited;
  while (!pending.empty()) {
    const pid_t pid = pending.front();
    pending.pop_front();
    // The process tree can change between scans and pids can be reused, so a pid seen twice is not
    // expanded again; this also guarantees an end to the search.
    if (!visited.insert(pid).second) continue;
    if (pid != wrapper && runs_backend(pid)) return pid;
    for (const auto& child : child_processes(pid)) pending.push_back(child.pid);
  }
  return std::nullopt;
}

std::optional<pid_t> CallDevice::backend_pid() {
  // The cached pid is trusted only while its executable is still the back end, because the process
  // may have ended and its number gone to another.
  if (backend_pid_ && runs_backend(*backend_pid_)) return backend_pid_;
  backend_pid_.reset();
  if (!backend_) return std::nullopt;
  backend_pid_ = backend_under(backend_->pid());
  return backend_pid_;
}

std::optional<std::size_t> CallDevice::thread_count() {
  auto pid = backend_pid();
  if (!pid) return std::nullopt;
  // The kernel lists one entry per thread in this directory.
  return count_entries("/proc/" + std::to_string(*pid) + "/task");
}

std::optional<std::size_t> CallDevice::open_fd_count() {
  auto pid = backend_pid();
  if (!pid) return std::nullopt;
  // The descriptor used for listing belongs to the test process, so it does not add to the back
  // end's count.
  return count_entries("/proc/" + std::to_string(*pid) + "/fd");
}

std::vector<ProcessInfo> CallDevice::children() {
  auto pid = backend_pid();
  if (!pid) return {};
  return child_processes(*pid);
}

namespace {

// Sends `signal` to the processes named in `names` that run in the session
// of `runtime_dir` (their XDG_RUNTIME_DIR); how many were signalled.
int signal_session_processes(const fs::path& runtime_dir, const std::set<std::string>& names,
                             int signal) {
  const std::string wanted = "XDG_RUNTIME_DIR=" + runtime_dir.string();
  int signalled = 0;
  for (pid_t pid : numeric_entries("/proc")) {
    auto info = parent_and_name(pid);
    // The name is checked first, so the environment is read only for candidates.
    if (!info || !names.count(info->second)) continue;
    auto environ = read_proc_file("/proc/" + std::to_string(pid) + "/environ");
    if (!environ) continue;
    std::istringstream entries(*environ);
    // Entries in environ are separated by NUL bytes. Comparing whole entries keeps a session at
    // /tmp/a apart from one at /tmp/ab.
    for (std::string entry; std::getline(entries, entry, '\0');) {
      if (entry == wanted) {
        // A process that ended in the meantime is not counted, and the break keeps a repeated
        // entry from signalling it twice.
        if (::kill(pid, signal) == 0) ++signalled;
        break;
      }
    }
  }
  return signalled;
}

}  // namespace

int CallDevice::kill_pipewire() {
  return signal_session_processes(runtime_dir_, {"pipewire", "wireplumber"}, SIGKILL);
}

int CallDevice::signal_session_manager(int signal) {
  return signal_session_processes(runtime_dir_, {"wireplumber"}, signal);
}

bool CallDevice::kill_backend() {
  auto pid = backend_pid();
  if (!pid) return false;
  ::kill(*pid, SIGKILL);
  backend_pid_.reset();
  // backend_ stays filled, so its lines can still be read after the kill. The wait is for the
  // wrapper, and false is also returned when it has not exited within 30 seconds.
  return backend_->wait_exit(30s).has_value();
}

testing::AssertionResult pair_devices(CallSandbox& sandbox, CallDevice& a, CallDevice& b,
                                      std::chrono::milliseconds timeout) {
  json reply = sandbox.service().control(
      {{"op", "pair"}, {"a", a.id()}, {"a_name", a.name()}, {"b", b.id()}, {"b_name", b.name()}});
  if (reply.value("ok", false) != true)
    return testing::AssertionFailure() << "the service refused to pair: " << reply;
  // Makes a predicate that holds once the contacts map the other device's id to its name. The
  // is_object() check comes first because value() throws on other JSON types.
  auto lists = [](const CallDevice& other) {
    return [&other](const json& e) {
      auto contacts = e.find("contacts");
      return contacts != e.end() && contacts->is_object() &&
             contacts->value(other.id(), "") == other.name();
    };
  };
  // The waits run one after the other, each with the full timeout, so a timeout of 30 s can take
  // up to 60 s in all.
  if (!a.state_where(lists(b), timeout))
    return testing::AssertionFailure() << a.name() << " never listed " << b.name() << " as a contact";
  if (!b.state_where(lists(a), timeout))
    return testing::AssertionFailure() << b.name() << " never listed " << a.name() << " as a contact";
  return testing::AssertionSuccess();
}

}  // namespace test_support
