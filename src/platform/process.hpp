// Child processes started by absolute path, without a shell. A Child owns its
// process: if it has not been waited for, the destructor kills it (SIGKILL)
// and reaps it, so no tool outlives its owner.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/secure_buffer.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

// inherit: the child shares ours (for tests and diagnostics only).
enum class Stream { null, pipe, inherit };

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code, or the signal number
  bool success() const { return exited && code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

class Child {
 public:
  // argv[0] is the program's absolute path. Pipes are our ends: `input` is
  // written by us, `output` and `error_output` are read.
  static Result<Child> spawn(const std::vector<std::string>& argv, Stream in, Stream out,
                             Stream err);
  // The same with an explicit environment ("NAME=value" entries).
  static Result<Child> spawn(const std::vector<std::string>& argv, Stream in, Stream out,
                             Stream err, const std::vector<std::string>& env);

  // Standard input: a pipe that already holds all of `input` and is closed,
  // so the program reads the whole of it or, if it never starts, nothing;
  // never a part, whatever happens to us meanwhile. `input` must fit the
  // pipe at once (at most PIPE_BUF bytes).
  static Result<Child> spawn_with_input(const std::vector<std::string>& argv,
                                        std::string_view input, Stream out, Stream err);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  UniqueFd& input() { return in_; }
  UniqueFd& output() { return out_; }
  UniqueFd& error_output() { return err_; }

  // Waits for the process to end (once; later calls return the same status).
  Result<ExitStatus> wait();
  // The status if it has ended, without waiting.
  std::optional<ExitStatus> try_wait();
  // SIGKILL, then reap. Does nothing once reaped.
  void kill();

 private:
  Child() = default;
  static Result<Child> spawn_with(const std::vector<std::string>& argv, Stream in, Stream out,
                                  Stream err, char* const* envp,
                                  const std::string_view* preset_input = nullptr);
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd in_, out_, err_;
};

struct Captured {
  ExitStatus status;
  SecureBuffer out;  // zeroed when released: it may hold a secret
  SecureBuffer err;
};

// Runs argv with standard input on the null device, captures both output
// streams in full and waits for the exit.
Result<Captured> run_captured(const std::vector<std::string>& argv);

}  // namespace platform
