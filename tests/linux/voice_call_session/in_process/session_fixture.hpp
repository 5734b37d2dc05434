// What the in-process session tests stand on: a signaling service that
// answers as a test scripts it and keeps every request, the other device as
// a real peer connection in this process, and a call's surroundings (a
// runtime, the View, the command channel, a data directory for the records,
// a STUN server).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/runtime.hpp"
#include "support/scoped_env.hpp"
#include "support/stun_server.hpp"
#include "support/temp_dir.hpp"
#include "voice_call/command.hpp"
#include "voice_call/media/call_handler.hpp"
#include "voice_call/media/peer_connection.hpp"
#include "voice_call/session/call_signaling.hpp"
#include "voice_call/view.hpp"

namespace session_test {

using namespace std::chrono_literals;
using platform::json;
using Clock = std::chrono::steady_clock;

// Each route answers with the replies scripted for it, in order, the last one
// again and again (an unscripted route answers {}). A reply may be held back:
// the caller's cancelled wait then abandons it.
class ScriptedService final : public voice_call::CallSignaling {
 public:
  struct Reply {
    platform::Result<json> response = json::object();
    std::chrono::milliseconds delay{0};
  };
  // Answers made from the request's body, for a far side that reads offers.
  using Answerer = std::function<asio::awaitable<Reply>(const json& body)>;

  void on(const std::string& route, std::vector<Reply> replies);
  void on(const std::string& route, Answerer answerer);

  asio::awaitable<platform::Result<json>> send(std::string route, json body) override;

  // Every request so far, as route and body, in order.
  std::vector<std::pair<std::string, json>> requests() const;
  std::vector<std::string> routes() const;
  // Waits until `count` requests to `route` have come, at most `limit`.
  bool wait_for(const std::string& route, std::size_t count = 1,
                std::chrono::milliseconds limit = 15s) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::map<std::string, std::deque<Reply>> replies_;
  std::map<std::string, Answerer> answerers_;
  std::vector<std::pair<std::string, json>> requests_;
};

// The other device: a real connection that makes an offer or answers one,
// every candidate gathered, as its back end would send it.
class FarPeer {
 public:
  FarPeer(platform::Runtime& runtime, const voice_call::PeerConfiguration& configuration);
  ~FarPeer();
  // Description text (the JSON of a description object), as the service lists it.
  std::string offer();
  asio::awaitable<platform::Result<std::string>> answer(const json& offer);
  voice_call::PeerState state() const { return handler_.state(); }

 private:
  platform::Runtime& runtime_;
  voice_call::CallHandler handler_;
  std::unique_ptr<voice_call::PeerConnection> connection_;
};

// One call's own surroundings: the service as scripted, the View, the
// command channel.
struct CallScene {
  CallScene();
  // True once `condition` holds for the View, checking every 5 ms for at most `limit`.
  bool view_becomes(const std::function<bool(const voice_call::ViewFields&)>& condition,
                    std::chrono::milliseconds limit = 15s) const;
  bool status_becomes(const std::string& status, std::chrono::milliseconds limit = 15s) const;
  void send(voice_call::Command command);

  ScriptedService service;
  voice_call::View view;
  voice_call::CommandSender commands_in;
  voice_call::CommandReceiver commands;
};

class InProcess : public ::testing::Test {
 protected:
  InProcess();
  ~InProcess() override;

  voice_call::PeerConfiguration configuration() const;
  // The records of call `id` in the records directory, by file name.
  std::map<std::string, json> records(const std::string& id) const;
  // Every file in the records directory.
  std::size_t record_count() const;

  // Runs `task` on a strand of the runtime, as the worker does, and leaves
  // the test's thread free meanwhile.
  template <class T>
  std::future<T> start(asio::awaitable<T> task) {
    return std::async(std::launch::async, [this, task = std::move(task)]() mutable {
      return runtime_.block_on(strand_, std::move(task));
    });
  }

  // First: the environment is set before any thread starts. The records go
  // to a data directory of the test's own; the sound server is looked for
  // in an empty directory, so an audio engine cannot start.
  struct Surroundings {
    Surroundings();
    test_support::TempDir data, no_sound_server;
    test_support::ScopedEnv env;
  } surroundings_;
  test_support::StunServer stun_;
  platform::Runtime runtime_{2};
  asio::strand<platform::Runtime::executor_type> strand_ = asio::make_strand(runtime_.executor());
};

// The description object in a request body's member, as the service would
// list it to the other side: its text.
std::string description_text(const json& body, const char* member);

}  // namespace session_test
