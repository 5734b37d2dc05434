/*
 * Runs the set-up of a peer connection as one coroutine and lets the call wait for its result.
 * start() spawns the work, which builds the connection, sets the descriptions and waits for
 * gathering; its completion handler stores the outcome and wakes whoever waits in ready() or
 * close(). The Preparation object and the running work share one PreparationState, so either may
 * end first. For a callee, the caller's candidates stay in that state until release_candidates()
 * hands them to the connection.
 */
#include "voice_call/session/preparation.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "voice_call/call_messages.hpp"
#include "voice_call/session/held_candidates.hpp"
#include "voice_call/view.hpp"

namespace voice_call {

using platform::json;

// The order of members matters: changed is built before the handler that takes it, and connection
// comes after handler and track, so it is destroyed before them.
struct PreparationState {
  PreparationState(const asio::any_io_executor& e, std::optional<json> r)
      : executor(e),
        changed(std::make_shared<platform::Wakeup>(e)),
        handler(e, changed),
        track(LocalTrack::make()),
        record(std::move(r)),
        done(e) {}

  asio::any_io_executor executor;
  std::shared_ptr<platform::Wakeup> changed;
  CallHandler handler;
  std::shared_ptr<LocalTrack> track;
  std::optional<json> record;  // callee: the call being answered
  std::unique_ptr<PeerConnection> connection;
  std::vector<RemoteCandidate> held;
  // The work and how it ended; touched only on the executor.
  bool finished = false;
  // Empty until the work ends; the completion handler fills it if the work was stopped before
  // giving a result.
  std::optional<platform::Result<SessionDescription>> result;
  platform::Wakeup done;
  asio::cancellation_signal cancel;
};

namespace {

// Returns null for a record that is no object or lacks the name. The pointer leads into the record
// and is valid only while that record lives unchanged.
const json* member(const json& record, const char* name) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(name);
  return it == record.end() ? nullptr : &*it;
}

// Our description as the local one: an offer, or the answer to the caller's
// offer, which is applied without its candidates (they wait for the user).
asio::awaitable<platform::Status> describe(PreparationState& s) {
  PeerConnection& connection = *s.connection;
  if (!s.record) {
    auto offer = co_await connection.create_offer();
    if (!offer) co_return offer.error();
    co_return co_await connection.set_local_description(*offer);
  }
  const json* text = member(*s.record, "offer");
  if (text == nullptr || !text->is_string()) co_return fail(offer_missing_text);
  auto offer = parse_description_text(text->get_ref<const std::string&>());
  if (!offer) co_return offer.error();
  HeldCandidates split = hold_candidates(offer->sdp);
  offer->sdp = std::move(split.sdp);
  // Kept in the shared state because the user may answer long after this coroutine has ended.
  s.held = std::move(split.candidates);
  // The answer is made from the caller's offer, so the offer must be applied before
  // create_answer().
  if (auto set = co_await connection.set_remote_description(*offer); !set) co_return set;
  auto answer = co_await connection.create_answer();
  if (!answer) co_return answer.error();
  co_return co_await connection.set_local_description(*answer);
}

asio::awaitable<platform::Result<SessionDescription>> prepared(PreparationState& s,
                                                               const PeerConfiguration& configuration) {
  auto created = PeerConnection::create(configuration, s.handler);
  if (!created) co_return created.error();
  s.connection = std::move(*created);
  // The track is added before the description is made, so that the offer or answer covers our
  // audio.
  if (auto added = s.connection->add_track(s.track); !added) co_return added.error();
  if (auto described = co_await describe(s); !described) co_return described.error();
  // Gathering begins once the local description is set, so this wait must follow describe().
  switch (co_await s.handler.wait_gathering(gathering_limit)) {
    case GatheringOutcome::complete: break;
    case GatheringOutcome::timed_out: co_return fail(gathering_timeout_text);
    case GatheringOutcome::stopped: co_return fail(gathering_stopped_text);
  }
  // Read back from the connection, because the description made in describe() predates the
  // gathered candidates.
  auto local = s.connection->local_description();
  if (!local) co_return fail(local_description_missing_text);
  co_return std::move(*local);
}

asio::awaitable<void> prepare(std::shared_ptr<PreparationState> s, PeerConfiguration configuration) {
  // If cancellation throws out of the wait, this assignment is skipped and result stays empty for
  // the completion handler to fill.
  s->result.emplace(co_await prepared(*s, configuration));
}

// The coroutine and the completion handler each hold the shared state, which keeps it alive even
// if the Preparation is destroyed first. Binding the handler to the executor keeps its writes to
// result and finished there too.
std::shared_ptr<PreparationState> start(std::optional<json> record,
                                        const PeerConfiguration& configuration,
                                        const asio::any_io_executor& executor) {
  auto s = std::make_shared<PreparationState>(executor, std::move(record));
  asio::co_spawn(executor, prepare(s, configuration),
                 asio::bind_cancellation_slot(
                     s->cancel.slot(), asio::bind_executor(executor, [s](std::exception_ptr) {
                       // Stopped before it ended; nobody waits for a description now.
                       if (!s->result) s->result.emplace(fail(gathering_stopped_text));
                       // Set before the signal, since those woken check finished again and would
                       // otherwise go back to waiting.
                       s->finished = true;
                       s->done.signal();
                     })));
  return s;
}

}  // namespace

Preparation::Preparation(std::shared_ptr<PreparationState> state) : state_(std::move(state)) {}

std::unique_ptr<Preparation> Preparation::offer(const PeerConfiguration& configuration,
                                                const asio::any_io_executor& executor) {
  return std::unique_ptr<Preparation>(new Preparation(start(std::nullopt, configuration, executor)));
}

std::unique_ptr<Preparation> Preparation::answer(json record, const PeerConfiguration& configuration,
                                                 const asio::any_io_executor& executor) {
  return std::unique_ptr<Preparation>(
      new Preparation(start(std::move(record), configuration, executor)));
}

// The posted function holds its own reference to the state, because state_ is gone by the time it
// runs. Work that finished in the meantime is left alone.
Preparation::~Preparation() {
  // A cancellation signal is not thread-safe: it is emitted where the work runs.
  asio::post(state_->executor, [s = state_] {
    if (!s->finished) s->cancel.emit(asio::cancellation_type::terminal);
  });
}

// False for an outgoing call's preparation, which has no record, and when either side lacks an
// offer. The offer is compared as well as the id, so a record with the same id but a changed offer
// does not match.
bool Preparation::prepares(const json& record) const {
  if (!state_->record) return false;
  const json* offer = member(record, "offer");
  const json* ours = member(*state_->record, "offer");
  return offer != nullptr && ours != nullptr && *offer == *ours &&
         record_id(record) == record_id(*state_->record);
}

// The loop checks finished after each wake and skips the wait if the work has already ended. The
// result is copied, not moved, so it can be asked for more than once.
asio::awaitable<platform::Result<SessionDescription>> Preparation::ready() {
  while (!state_->finished)
    co_await state_->done.wait_until(std::chrono::steady_clock::time_point::max());
  co_return *state_->result;
}

platform::Status Preparation::release_candidates() {
  if (!state_->connection) return {};
  // The exchange empties the held list first, so a second call adds nothing. The first candidate
  // refused ends the loop, and those after it are not added. A caller's list is empty from the
  // start.
  for (const RemoteCandidate& c : std::exchange(state_->held, {}))
    if (auto added = state_->connection->add_remote_candidate(c.media_index, c.candidate); !added)
      return added;
  return {};
}

// Emits the cancellation directly rather than posting it, so it must run on the call's executor.
// The connection is closed only after the work has ended, since the coroutine uses it until then;
// the limit applies to the closing, not to that wait.
asio::awaitable<void> Preparation::close(std::chrono::steady_clock::duration limit) {
  if (!state_->finished) {
    state_->cancel.emit(asio::cancellation_type::terminal);
    while (!state_->finished)
      co_await state_->done.wait_until(std::chrono::steady_clock::time_point::max());
  }
  if (state_->connection) co_await state_->connection->close(limit);
}

const CallHandler& Preparation::handler() const { return state_->handler; }
const std::shared_ptr<platform::Wakeup>& Preparation::changed() const { return state_->changed; }
const std::shared_ptr<LocalTrack>& Preparation::track() const { return state_->track; }
PeerConnection* Preparation::connection() const { return state_->connection.get(); }

}  // namespace voice_call
