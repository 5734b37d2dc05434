// Two peers of a call in one process, each description handed straight to
// the other once it is complete, as the signaling service would carry it;
// and the media tasks of one side fed with a tone and recording what it hears.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "call_privacy/control.hpp"
#include "platform/channel.hpp"
#include "platform/runtime.hpp"
#include "voice_call/media/call_handler.hpp"
#include "voice_call/media/counts.hpp"
#include "voice_call/media/peer_connection.hpp"
#include "voice_call/media/send_task.hpp"

namespace media_test {

using namespace std::chrono_literals;

struct TestPeer {
  TestPeer(platform::Runtime& runtime, const voice_call::PeerConfiguration& config);

  voice_call::CallHandler handler;
  std::unique_ptr<voice_call::PeerConnection> connection;
  std::shared_ptr<voice_call::LocalTrack> track = voice_call::LocalTrack::make();
  // The complete descriptions each side sent.
  voice_call::SessionDescription sent;
};

// Offer by `caller`, answer by `callee`, each sent after its gathering ended.
// Fails (with the step's text) on the first error.
asio::awaitable<platform::Status> negotiate(TestPeer& caller, TestPeer& callee);

// True once `condition` holds, checking every 20 ms for at most `limit`.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s);

// A capture queue fed at the pace of real capture: a tone frame every 20 ms,
// stamped with the control word at the moment it is taken.
voice_call::FrameSource paced_tone(double hz, std::shared_ptr<call_privacy::Control> control);

// The send and receive tasks of one side of a call: sending starts at once,
// receiving once listen() finds the remote track (which appears with the
// other side's first packets).
class MediaSide {
 public:
  MediaSide(platform::Runtime& runtime, TestPeer& peer, double send_hz);
  void listen();  // throws if no remote track arrives within 30 s
  ~MediaSide();  // stops both tasks and waits for them
  MediaSide(const MediaSide&) = delete;
  MediaSide& operator=(const MediaSide&) = delete;

  voice_call::Counts counts() const { return counts_->snapshot(); }
  // The samples played so far, from `from` on.
  std::vector<float> heard(std::size_t from = 0) const;
  std::size_t heard_size() const;
  // Texts the tasks reported.
  std::vector<std::string> errors();
  void mute(bool muted) { control_->set_muted(muted); }
  // Waits for the receive task to end (it ends when the connection closes).
  bool receive_ended(std::chrono::milliseconds limit);

 private:
  platform::Runtime& runtime_;
  TestPeer& peer_;
  std::shared_ptr<call_privacy::Control> control_ = call_privacy::Control::create();
  std::shared_ptr<voice_call::CountsCell> counts_ = std::make_shared<voice_call::CountsCell>();
  platform::Sender<std::string> errors_tx_;
  platform::Receiver<std::string> errors_;
  struct Heard {
    mutable std::mutex lock;
    std::vector<float> samples;
  };
  std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
  // The receive task runs on a strand where it can be aborted.
  asio::strand<platform::Runtime::executor_type> strand_;
  asio::cancellation_signal abort_;
  std::future<void> sending_, receiving_;
};

}  // namespace media_test
