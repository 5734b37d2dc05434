#include "headless_chromium.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "support/backend_process.hpp"

namespace browser_test {

namespace fs = std::filesystem;

namespace {

// What log_tail keeps: enough for the last few dozen lines.
constexpr std::size_t log_kept_bytes = 16 * 1024;

std::vector<std::string> browser_env(const fs::path& home, const std::string& mark) {
  std::vector<std::string> env{
      "QUORBIT_TEST_BROWSER=" + mark,
      "HOME=" + home.string(),  // NSS and fontconfig write below it
      "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_CACHE_HOME=" + (home / "cache").string(),
      "LANG=C.UTF-8",
  };
  // The run's mark lets its leftover check find a browser that outlived it.
  for (const char* name : {"PATH", "TMPDIR", "QUORBIT_TEST_RUN"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Whether `word` stands whole in a command line: its words end at a NUL, or
// at a space where a forked process rewrote its line as one string.
bool has_word(const std::string& args, std::string_view word) {
  for (auto at = args.find(word); at != std::string::npos; at = args.find(word, at + 1)) {
    const auto after = at + word.size();
    if (after == args.size() || args[after] == ' ' || args[after] == '\0') return true;
  }
  return false;
}

}  // namespace

std::optional<fs::path> HeadlessChromium::find() {
  if (const char* set = std::getenv("QUORBIT_CHROMIUM"); set && *set) return fs::path(set);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (const char* name : {"chromium", "chromium-browser"}) {
    std::size_t start = 0;
    while (start <= dirs.size()) {
      auto end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
      if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return std::nullopt;
}

HeadlessChromium::HeadlessChromium(const fs::path& program, const std::string& url,
                                   const fs::path& microphone)
    : mark_((profile_ / "profile").string()),
      child_([&] {
        std::vector<std::string> argv{
            "/bin/sh",
            (test_support::tests_source_dir() / "support/in-pidns.sh").string(),
            program.string(),
            "--headless",
            "--disable-gpu",
            // Nothing but the page: no update, sync, metrics or QUIC probes,
            // which a closed network answers with failures at every start.
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--user-data-dir=" + mark_,
            "--use-fake-device-for-media-stream",
            "--use-fake-ui-for-media-stream",
            "--use-file-for-fake-audio-capture=" + microphone.string(),
            "--autoplay-policy=no-user-gesture-required",
        };
        // Chromium will not start its sandbox as root; nobody else gets it off.
        if (::geteuid() == 0) argv.push_back("--no-sandbox");
        argv.push_back(url);
        fs::create_directories(profile_ / "home");
        auto child = platform::Child::spawn(argv, platform::Stream::null, platform::Stream::null,
                                            platform::Stream::pipe,
                                            browser_env(profile_ / "home", mark_));
        if (!child) throw std::runtime_error("cannot start " + program.string() + ": " + child.message());
        return std::move(*child);
      }()) {
  // Read all the time, so that a chatty browser never blocks on a full pipe.
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(child_.error_output().get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::lock_guard guard(lock_);
      log_.append(buffer, static_cast<std::size_t>(n));
      if (log_.size() > 2 * log_kept_bytes) log_.erase(0, log_.size() - log_kept_bytes);
    }
  });
}

HeadlessChromium::~HeadlessChromium() {
  // Killing the namespace's launcher takes every process in it along; the
  // pipe then ends, as every process that held it is gone.
  child_.kill();
  reader_.join();
}

bool HeadlessChromium::running() { return !child_.try_wait().has_value(); }

BrowserProcesses find_processes(const std::string& mark) {
  BrowserProcesses found;
  std::error_code ec;
  const auto own_network = fs::read_symlink("/proc/self/ns/net", ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that has exited shows neither.
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
    std::ifstream environment(entry.path() / "environ", std::ios::binary);
    bool marked = args.find(mark) != std::string::npos;
    for (std::string variable; !marked && std::getline(environment, variable, '\0');)
      marked = variable == "QUORBIT_TEST_BROWSER=" + mark;
    if (!marked) continue;
    ++found.alive;
    if (!has_word(args, "--type=renderer")) continue;
    ++found.renderers;
    std::error_code unreadable;
    const auto network = fs::read_symlink(entry.path() / "ns/net", unreadable);
    if (!unreadable && !own_network.empty() && network != own_network) ++found.sandboxed_renderers;
  }
  return found;
}

std::string HeadlessChromium::log_tail() const {
  std::string kept;
  {
    std::lock_guard guard(lock_);
    kept = log_.size() > log_kept_bytes ? log_.substr(log_.size() - log_kept_bytes) : log_;
  }
  // A test machine has no D-Bus for it: those complaints, dozens at every
  // start, say nothing about the call.
  std::istringstream lines(kept);
  std::string tail;
  for (std::string line; std::getline(lines, line);)
    if (line.find(":ERROR:dbus/") == std::string::npos) tail += line + "\n";
  return tail;
}

}  // namespace browser_test
