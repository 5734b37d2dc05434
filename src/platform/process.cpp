/*
 * Starts programs with posix_spawn and collects their output and exit status. The spawn functions
 * choose an environment and hand over to spawn_with(), which prepares streams, signals and
 * arguments and returns a Child owning the pid and our pipe ends. wait(), try_wait() and kill()
 * share status_: once it is set the process has been reaped and its pid is not used again.
 * run_captured() drains both output pipes before it waits.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

extern char** environ;

namespace platform {
namespace {

// Turns waitpid's raw status into ours: exit code 3 gives {true, 3}, death by SIGKILL gives
// {false, 9}. The callers ask waitpid for ended children only, so a child that did not exit was
// ended by a signal.
ExitStatus decode(int raw) {
  if (WIFEXITED(raw)) return {true, WEXITSTATUS(raw)};
  return {false, WTERMSIG(raw)};
}

// Spawn settings freed on scope exit.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Our environment less the settings that hold secrets (the TURN relays'
// passwords): no tool we start needs them, and a child's environment is
// readable in /proc by anything running as the user.
std::vector<char*> inherited_environment() {
  // The trailing "=" makes the prefix test match the whole name: a longer name that merely begins
  // the same way is kept.
  static constexpr std::string_view secret_settings[] = {"QUORBIT_TURN_SERVERS="};
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool secret = false;
    for (auto name : secret_settings) secret = secret || text.starts_with(name);
    // These are pointers into environ, not copies, so the list is valid only while the environment
    // stays unchanged.
    if (!secret) envp.push_back(*entry);
  }
  envp.push_back(nullptr);
  return envp;
}

}  // namespace

Result<Child> Child::spawn(const std::vector<std::string>& argv, Stream in, Stream out,
                           Stream err) {
  auto envp = inherited_environment();
  return spawn_with(argv, in, out, err, envp.data());
}

Result<Child> Child::spawn(const std::vector<std::string>& argv, Stream in, Stream out,
                           Stream err, const std::vector<std::string>& env) {
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  return spawn_with(argv, in, out, err, envp.data());
}

Result<Child> Child::spawn_with_input(const std::vector<std::string>& argv,
                                     std::string_view input, Stream out, Stream err) {
  // PIPE_BUF is 4096 on Linux: 4096 bytes pass, 4097 are refused before anything is started.
  if (input.size() > PIPE_BUF) return error("input too large for a pipe");
  auto envp = inherited_environment();
  return spawn_with(argv, Stream::pipe, out, err, envp.data(), &input);
}

Result<Child> Child::spawn_with(const std::vector<std::string>& argv, Stream in, Stream out,
                                Stream err, char* const* envp,
                                const std::string_view* preset_input) {
  if (argv.empty()) return error("no program to run");
  // pid_ stays -1 until the spawn succeeds, so an early return destroys this Child without
  // signalling any process.
  Child child;
  SpawnSetup setup;
  // Our copies of the child's ends close when this function returns. If a write end stayed open
  // here, reading the output would never reach its end.
  UniqueFd child_ends[3];
  const Stream streams[3] = {in, out, err};
  for (int fd = 0; fd < 3; ++fd) {
    if (streams[fd] == Stream::inherit) continue;
    if (streams[fd] == Stream::null) {
      posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null",
                                       fd == 0 ? O_RDONLY : O_WRONLY, 0);
      continue;
    }
    int p[2];
    // Close-on-exec keeps these ends out of a program that another thread starts at the same
    // moment.
    if (::pipe2(p, O_CLOEXEC) != 0) return os_error(errno);
    UniqueFd read_end(p[0]), write_end(p[1]);
    if (fd == 0 && preset_input != nullptr) {
      // One write of at most PIPE_BUF bytes into an empty pipe is whole.
      if (!preset_input->empty()) {
        ssize_t n;
        do {
          n = ::write(write_end.get(), preset_input->data(), preset_input->size());
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(preset_input->size())) return os_error(n < 0 ? errno : EIO);
      }
      // With the only write end closed, the program sees end of file right after the input.
      // child.in_ stays empty in this case.
      write_end.reset();
      child_ends[0] = std::move(read_end);
    } else if (fd == 0) {
      child_ends[0] = std::move(read_end);
      child.in_ = std::move(write_end);
    } else {
      child_ends[fd] = std::move(write_end);
      (fd == 1 ? child.out_ : child.err_) = std::move(read_end);
    }
    // dup2 onto 0..2 clears close-on-exec for the child's copy only.
    posix_spawn_file_actions_adddup2(&setup.actions, child_ends[fd].get(), fd);
  }
  // Nothing else of ours leaks into the tool.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

  // The back end ignores SIGPIPE and its threads may block signals: the tool
  // starts with default dispositions and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // Without these flags posix_spawn ignores the two signal sets given above.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid;
  // posix_spawn returns the error number itself, hence rc and not errno below. It does not search
  // PATH, so args[0] must be a path.
  int rc = ::posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), envp);
  if (rc != 0) return os_error(rc);
  child.pid_ = pid;
  return child;
}

// The source is left with pid -1, so its destructor neither kills nor reaps the process that now
// belongs here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      status_(std::move(other.status_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process owned so far must be ended before its pid is overwritten; nothing could reap it
    // afterwards.
    kill();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::move(other.status_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() { kill(); }

Result<ExitStatus> Child::wait() {
  // The stored status comes first because a process can be reaped only once; a second waitpid
  // would fail.
  if (status_) return *status_;
  if (pid_ < 0) return error("no child process");
  int raw = 0;
  for (;;) {
    if (::waitpid(pid_, &raw, 0) == pid_) break;
    if (errno != EINTR) return os_error(errno);
  }
  status_ = decode(raw);
  return *status_;
}

std::optional<ExitStatus> Child::try_wait() {
  // An empty result means still running, no process at all, or a failed waitpid.
  if (status_ || pid_ < 0) return status_;
  int raw = 0;
  if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = decode(raw);
  return status_;
}

void Child::kill() {
  // Once the process is reaped the kernel may give its pid to another one, which a late signal
  // would hit.
  if (pid_ < 0 || status_) return;
  ::kill(pid_, SIGKILL);
  (void)wait();
}

Result<Captured> run_captured(const std::vector<std::string>& argv) {
  auto child = Child::spawn(argv, Stream::null, Stream::pipe, Stream::pipe);
  if (!child) return child.error();
  Captured result;
  // Both pipes are watched together. Reading one to its end first could hang: the program may fill
  // the other pipe and block before closing this one.
  pollfd fds[2] = {{child->output().get(), POLLIN, 0}, {child->error_output().get(), POLLIN, 0}};
  SecureBuffer* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  unsigned char chunk[4096];
  // The loop ends when both streams have ended, not when the program exits, and has no time limit:
  // a descendant that keeps a write end open keeps it waiting.
  while (open_streams > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips negative descriptors, which is how a finished stream drops out. Any event
      // counts, not just POLLIN, since a closed pipe may report only a hang-up and the read then
      // returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // end of stream (or a read error: treat as its end)
        --open_streams;
      }
    }
  }
  wipe(chunk, sizeof chunk);
  auto status = child->wait();
  if (!status) return status.error();
  result.status = *status;
  return result;
}

}  // namespace platform
