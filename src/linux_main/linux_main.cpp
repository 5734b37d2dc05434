#include "linux_main/linux_main.hpp"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "ipc_input/ipc_input.hpp"
#include "linux_main/dispatcher.hpp"
#include "linux_main/state_publisher.hpp"
#include "linux_main/worker_services.hpp"
#include "platform/build_label.hpp"
#include "platform/emit.hpp"
#include "platform/flags.hpp"
#include "platform/initialize.hpp"
#include "voice_call/media/stack_warmup.hpp"
#include "voice_call/worker.hpp"
#include "voice_identity/identity.hpp"

namespace linux_main {

namespace {

constexpr unsigned main_runtime_threads = 2;
// glibc gives every thread that allocates an arena of its own (up to eight
// per processor), each keeping a few hundred KiB; the process's threads
// allocate little, so two arenas serve them all.
constexpr int malloc_arenas = 2;

int fatal(const std::string& message) {
  platform::emit(platform::json{{"event", "fatal"}, {"message", message}});
  return 1;
}

// Main thread, after start-up: one command at a time until input ends.
void command_loop(ipc_input::LineReceiver& lines, DispatchContext& context) {
  for (;;) {
    auto line = lines.receive();
    if (!line) return;
    if (auto done = dispatch(*line, context); !done) platform::emit_error(done.message());
    if (platform::quitting()) return;
  }
}

}  // namespace

int run() {
  // A front end that goes away must not kill us mid-call: a failed write is
  // handled as the end of the session instead.
  ::signal(SIGPIPE, SIG_IGN);
  ::mallopt(M_ARENA_MAX, malloc_arenas);

  auto lock = platform::initialize(::geteuid());
  if (!lock) return fatal(lock.message());

  std::optional<voice_identity::Identity> identity;
  {
    auto prepared = voice_identity::Identity::prepare();
    if (!prepared) {
      lock->release();
      return fatal(prepared.message());
    }
    identity.emplace(std::move(*prepared));
  }

  platform::emit(platform::json{
      {"event", "identity"}, {"installation", identity->installation_id()}, {"build", platform::build_label}});
  // The process's DTLS certificate is made now, beside the rest of start-up,
  // instead of inside the first call.
  auto warmup = voice_call::StackWarmup::start();

  std::optional<platform::Runtime> runtime;
  try {
    // Pairing requests, one at a time, are all it runs.
    runtime.emplace(main_runtime_threads, "main-runtime");
  } catch (const std::exception& e) {
    lock->release();
    return fatal(e.what());
  }

  auto [command_sender, command_receiver] = platform::make_channel<voice_call::Command>();
  voice_call::View view;

  std::thread worker =
      voice_call::start(std::move(command_receiver), view, desktop_worker_services);
  std::thread publisher = start_publisher(view);

  auto [line_sender, line_receiver] = platform::make_channel<std::string>();
  // Losing standard output ends the session like the end of input does.
  platform::on_output_lost([wake = line_receiver.interrupter()] {
    platform::set_quitting();
    wake();
  });
  std::thread([lines = std::move(line_sender), commands = command_sender]() mutable {
    ::pthread_setname_np(::pthread_self(), "stdin-reader");
    ipc_input::FdLineSource input(STDIN_FILENO);
    ipc_input::pump(input, std::move(lines), std::move(commands), platform::emit_error);
  }).detach();

  DispatchContext context{command_sender, view, *runtime, *identity};
  command_loop(line_receiver, context);

  // Shutdown, in order.
  line_receiver.close();
  platform::set_quitting();
  (void)command_sender.send(voice_call::Quit{});
  command_sender.close();
  worker.join();
  publisher.join();
  runtime.reset();
  identity.reset();
  lock->release();
  // The reader thread may still be blocked on standard input: leave without
  // running destructors under its feet.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace linux_main
