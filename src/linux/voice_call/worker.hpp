// The call worker: the single owner of everything done on the network and in
// the audio devices for the user. It runs on its own thread and runtime, takes
// commands from the command channel without ever waiting on it, and keeps the
// user-visible state in the View.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <asio.hpp>

#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "voice_call/command.hpp"
#include "voice_call/view.hpp"

namespace voice_call {

using namespace std::chrono_literals;

inline constexpr auto poll_interval = 600ms;
inline constexpr const char* ready_text = "Ready";

// What the loop does after a command: poll if due, go straight back to the
// channel, or stop the worker.
enum class After { poll_step, next_pass, stop };

// What the worker needs from outside: identity, signaling and audio. The
// desktop implementation uses the real keyring, service and tools; tests
// stand in for them.
class WorkerServices {
 public:
  virtual ~WorkerServices() = default;
  // Prepares this thread's own device identity.
  virtual platform::Status prepare_identity() = 0;
  // One poll step; runs only when due.
  virtual asio::awaitable<void> poll(View& view) = 0;
  virtual asio::awaitable<void> decline(View& view) = 0;
  virtual asio::awaitable<void> test_microphone(View& view) = 0;
  virtual asio::awaitable<void> test_speaker(View& view) = 0;
  // Places or answers a call; a session that saw a quit request says stop.
  virtual asio::awaitable<After> call(View& view, const Call& command) = 0;
  virtual asio::awaitable<After> answer(View& view, const Answer& command) = 0;
  // The worker is stopping: whatever waits for the next command goes.
  virtual asio::awaitable<void> stop() { co_return; }
};

// Makes the worker's services on its own thread and runtime.
using ServicesFactory = std::function<std::unique_ptr<WorkerServices>(platform::Runtime& runtime,
                                                                      CommandReceiver& receiver)>;

// The worker routine. Ends with success, or with an error only when the
// identity cannot be prepared.
asio::awaitable<platform::Status> worker(CommandReceiver& receiver, View& view,
                                         WorkerServices& services);

// Starts the worker thread with its own runtime; on an error the thread shows
// "Failed: " and the error text before it ends.
std::thread start(CommandReceiver receiver, View& view, ServicesFactory make_services);

}  // namespace voice_call
