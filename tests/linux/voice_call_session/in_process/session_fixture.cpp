/*
 * Plays the surroundings of a call session, so that a test can drive one and see what it did. The
 * session's requests go to ScriptedService, which stores each one and picks its reply, while the
 * test's thread reads the same history under the same mutex. Where a valid session description is
 * needed, FarPeer makes it with a real connection, either blocking the test's thread for an offer
 * or as a coroutine within a scripted reply. InProcess prepares the environment and reads back the
 * records.
 */
#include "session_fixture.hpp"

#include <sys/stat.h>

#include <thread>

#include "platform/flags.hpp"
#include "voice_call/media/session_description.hpp"

namespace session_test {

namespace fs = std::filesystem;

void ScriptedService::on(const std::string& route, std::vector<Reply> replies) {
  std::lock_guard guard(lock_);
  // Replaces whatever was still queued for the route; an empty list makes it answer {} again,
  // unless an answerer is set.
  replies_[route] = std::deque<Reply>(replies.begin(), replies.end());
}

void ScriptedService::on(const std::string& route, Answerer answerer) {
  std::lock_guard guard(lock_);
  answerers_[route] = std::move(answerer);
}

asio::awaitable<platform::Result<json>> ScriptedService::send(std::string route, json body) {
  Reply reply;
  Answerer answerer;
  {
    std::lock_guard guard(lock_);
    requests_.emplace_back(route, body);
    // An answerer wins over replies scripted for the same route, whichever was set last. The last
    // reply is never popped: with two scripted, three requests get the first, the second and the
    // second again.
    if (auto a = answerers_.find(route); a != answerers_.end()) {
      answerer = a->second;
    } else if (auto r = replies_.find(route); r != replies_.end() && !r->second.empty()) {
      reply = r->second.front();
      if (r->second.size() > 1) r->second.pop_front();
    }
  }
  arrived_.notify_all();
  // Runs with the lock released, so other requests and the test's look at the history go on while
  // it is suspended. The local copy keeps a lambda's captures alive until its coroutine ends, and
  // `body` stays in this frame for it to refer to.
  if (answerer) reply = co_await answerer(body);
  if (reply.delay > 0ms) {
    asio::steady_timer held(co_await asio::this_coro::executor, reply.delay);
    co_await held.async_wait(asio::use_awaitable);
  }
  co_return reply.response;
}

std::vector<std::pair<std::string, json>> ScriptedService::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<std::string> ScriptedService::routes() const {
  std::vector<std::string> routes;
  for (const auto& [route, body] : requests()) routes.push_back(route);
  return routes;
}

bool ScriptedService::wait_for(const std::string& route, std::size_t count,
                               std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  // Counts the whole history, so a request that came before this call satisfies it too.
  return arrived_.wait_for(guard, limit, [&] {
    std::size_t seen = 0;
    for (const auto& request : requests_) seen += request.first == route;
    return seen >= count;
  });
}

FarPeer::FarPeer(platform::Runtime& runtime, const voice_call::PeerConfiguration& configuration)
    : runtime_(runtime), handler_(runtime.executor()) {
  auto created = voice_call::PeerConnection::create(configuration, handler_);
  if (!created) throw std::runtime_error(created.message());
  connection_ = std::move(*created);
  auto added = connection_->add_track(voice_call::LocalTrack::make());
  if (!added) throw std::runtime_error(added.message());
}

FarPeer::~FarPeer() { runtime_.block_on(connection_->close()); }

std::string FarPeer::offer() {
  auto made = runtime_.block_on([this]() -> asio::awaitable<platform::Result<std::string>> {
    auto offer = co_await connection_->create_offer();
    if (!offer) co_return offer.error();
    if (auto set = co_await connection_->set_local_description(*offer); !set) co_return set.error();
    if (co_await handler_.wait_gathering(15s) != voice_call::GatheringOutcome::complete)
      co_return platform::error("the far side's gathering did not complete");
    // Read from the connection after gathering, since the offer made above predates its
    // candidates.
    co_return platform::to_text(voice_call::to_json(*connection_->local_description()));
  }());
  if (!made) throw std::runtime_error(made.message());
  return *made;
}

asio::awaitable<platform::Result<std::string>> FarPeer::answer(const json& offer) {
  auto description = voice_call::parse_description(offer);
  if (!description) co_return description.error();
  // The offer has to be in place before an answer to it can be made. Errors go back as a Result,
  // because this runs within a scripted reply, whereas offer() throws into the test.
  if (auto set = co_await connection_->set_remote_description(*description); !set)
    co_return set.error();
  auto answer = co_await connection_->create_answer();
  if (!answer) co_return answer.error();
  if (auto set = co_await connection_->set_local_description(*answer); !set) co_return set.error();
  if (co_await handler_.wait_gathering(15s) != voice_call::GatheringOutcome::complete)
    co_return platform::error("the far side's gathering did not complete");
  co_return platform::to_text(voice_call::to_json(*connection_->local_description()));
}

InProcess::Surroundings::Surroundings() {
  env.set("XDG_DATA_HOME", data.path().string());
  // PipeWire clients look for the server's socket here; the two variables unset below could lead
  // them past the empty directory.
  env.set("XDG_RUNTIME_DIR", no_sound_server.path().string());
  env.unset("PIPEWIRE_REMOTE");
  env.unset("PIPEWIRE_RUNTIME_DIR");
}

CallScene::CallScene() {
  auto [in, out] = platform::make_channel<voice_call::Command>();
  commands_in = std::move(in);
  commands = std::move(out);
}

bool CallScene::view_becomes(const std::function<bool(const voice_call::ViewFields&)>& condition,
                             std::chrono::milliseconds limit) const {
  const auto deadline = Clock::now() + limit;
  while (!condition(view.snapshot())) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool CallScene::status_becomes(const std::string& status, std::chrono::milliseconds limit) const {
  return view_becomes([&](const voice_call::ViewFields& f) { return f.status == status; }, limit);
}

void CallScene::send(voice_call::Command command) { ASSERT_TRUE(commands_in.send(command)); }

// The flag is global to the process and outlives a test, so it is cleared on both sides of each
// one.
InProcess::InProcess() { platform::QUITTING = false; }

InProcess::~InProcess() { platform::QUITTING = false; }

voice_call::PeerConfiguration InProcess::configuration() const {
  return voice_call::make_configuration(stun_.host(), stun_.port());
}

std::map<std::string, json> InProcess::records(const std::string& id) const {
  std::map<std::string, json> found;
  const fs::path dir = surroundings_.data / "Quorbit/Voice/Diagnostics";
  if (!fs::exists(dir)) return found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name == id + ".json" || name == id + "-exit.json" || name == id + "-result.json")
      found[name] = json::parse(test_support::read_file(entry.path()));
  }
  return found;
}

std::size_t InProcess::record_count() const {
  const fs::path dir = surroundings_.data / "Quorbit/Voice/Diagnostics";
  // A missing directory counts as none, so counts taken before and after a call that records
  // nothing still match.
  if (!fs::exists(dir)) return 0;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::string description_text(const json& body, const char* member) {
  return platform::to_text(body.at(member));
}

}  // namespace session_test
