// The idle worker's calls in this process, the service scripted: what each
// poll shows and sends, the ringing call kept and let go, and the answer
// made while it rings, which reaches nobody before the user answers.
#include "voice_call/idle/idle_calls.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include "platform/flags.hpp"
#include "session_fixture.hpp"
#include "support/own_threads.hpp"
#include "voice_call/call_messages.hpp"
#include "voice_call/session/held_candidates.hpp"

namespace session_test {
namespace {

namespace vc = voice_call;
using Reply = ScriptedService::Reply;

constexpr const char* me = "install-me";
constexpr const char* ann = "install-ann";

// The calls go in as a JSON array; an empty list is written json::array(), since a bare json{}
// would be null.
json listed(json calls) { return json{{"calls", std::move(calls)}}; }
// The id is taken as JSON, not as a string, so that a case can pass a number. The offer is text
// that itself holds JSON, and the recipient is always this device.
json ringing_from(const char* caller, json id, const std::string& offer) {
  return json{{"id", std::move(id)}, {"state", "ringing"}, {"caller", caller},
              {"recipient", me},     {"offer", offer}};
}

// Both members below are read through lambdas at the moment the idle calls ask. A test can
// therefore change the contacts or the sync result after building them, even while a call is
// ringing.
class Idle : public InProcess {
 protected:
  // The idle calls of a device whose contacts are `contacts_`, in `scene`.
  std::unique_ptr<vc::IdleCalls> idle_calls(CallScene& scene) {
    // The scripted service fills two of the context's roles, so requests made through either one
    // land in the same record. Tests declare the result after its scene, so it is destroyed first.
    return std::make_unique<vc::IdleCalls>(vc::IdleContext{
        scene.service, scene.service, scene.commands, runtime_, configuration(), me,
        [this] { return contacts_; },
        [this](const json&) { return sync_failure_ ? platform::Status(platform::error(*sync_failure_))
                                                   : platform::Status(); }});
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    // Blocks the test thread until the coroutine has finished on the strand, so a test can check
    // the view and the requests right after it.
    return runtime_.block_on(strand_, std::move(task));
  }
  void run(asio::awaitable<void> task) { runtime_.block_on(strand_, std::move(task)); }

  std::vector<std::string> contacts_ = {ann};
  std::optional<std::string> sync_failure_;
};

// This process's threads once their number has held still for half a second.
int settled_thread_count() {
  int last = test_support::thread_count();
  // Five equal readings in a row, 100 ms apart, are needed, and any change starts the count again.
  // Readings of 9, 8, 8, 8, 8, 8, 8 return 8 after 600 ms. There is no time limit: it returns only
  // once the number holds still.
  for (int steady = 0; steady < 5;) {
    std::this_thread::sleep_for(100ms);
    const int now = test_support::thread_count();
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  return last;
}

// The requests besides polls, as route and body.
std::vector<std::pair<std::string, json>> sent(const ScriptedService& service) {
  // Order and repeats are kept, so comparing with an exact list also catches a request sent twice.
  std::vector<std::pair<std::string, json>> out;
  for (auto& request : service.requests())
    if (request.first != vc::route_poll) out.push_back(request);
  return out;
}

TEST_F(Idle, WhatEachPollShows) {
  const std::string unavailable =
      std::string(vc::unavailable_prefix) + "network_timeout" + vc::unavailable_hint;
  struct Step {
    Reply poll;
    std::string status;  // shown afterwards
    bool online;
    // Left empty, the status stays as the poll left it.
    std::string then_shown = "";  // what something else shows before the next poll
  };
  const struct Case {
    const char* name;
    std::string before;  // the status shown before the first poll
    std::optional<std::string> sync_failure;
    std::vector<Step> steps;
  } cases[] = {
      {"offline, then back", vc::ready_text, {},
       {{Reply{platform::error("network_timeout")}, unavailable, false},
        {Reply{platform::error("network_timeout")}, unavailable, false},
        {Reply{listed(json::array())}, vc::ready_text, true}}},
      {"another status is not replaced by Ready", vc::declined_status, {},
       {{Reply{listed(json::array())}, vc::declined_status, true}}},
      {"a status shown after going offline stays too", vc::ready_text, {},
       {{Reply{platform::error("network_timeout")}, unavailable, false, "Microphone test: speak now."},
        {Reply{listed(json::array())}, "Microphone test: speak now.", true}}},
      {"contacts that cannot be updated", vc::ready_text, "Contacts file unreadable",
       {{Reply{platform::error("network_timeout")}, unavailable, false},
        {Reply{listed(json::array())},
         "Contact update failed: Contacts file unreadable. Retrying automatically.", true}}},
  };
  // Every case gets its own scene and sets the sync failure anew, so neither carries over from the
  // case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallScene scene;
    sync_failure_ = c.sync_failure;
    vc::show(scene.view, c.before);
    std::vector<Reply> replies;
    for (const Step& s : c.steps) replies.push_back(s.poll);
    // One reply is queued per step, in order, so step i is checked against the i-th poll.
    scene.service.on(vc::route_poll, replies);
    auto calls = idle_calls(scene);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("poll " + std::to_string(i));
      run(calls->poll(scene.view));
      auto shown = scene.view.snapshot();
      EXPECT_EQ(shown.status, c.steps[i].status);
      EXPECT_EQ(shown.online, c.steps[i].online);
      EXPECT_FALSE(shown.incoming);
      // Written only after the checks, so it is the next poll that meets it. In the third case the
      // failed poll shows the unavailable text, the microphone text replaces it, and the
      // successful poll then turns online back on but leaves that text alone.
      if (!c.steps[i].then_shown.empty()) vc::show(scene.view, c.steps[i].then_shown);
    }
    // Neither failed polls nor empty lists may cause any request beyond the polls themselves.
    EXPECT_TRUE(sent(scene.service).empty());
  }
}

TEST_F(Idle, StrangersAreDeclinedAndStaleCallsHungUpOnEveryPoll) {
  const struct {
    const char* name;
    json record;
    const char* route;
  } cases[] = {
      {"ringing from someone not saved", ringing_from("install-eve", "c-eve", "{}"), vc::route_decline},
      {"an id that is not text is sent as it came", ringing_from("install-eve", 17, "{}"),
       vc::route_decline},
      {"a call of our own", json{{"id", "c-own"}, {"state", "ringing"}, {"caller", me}, {"recipient", ann}},
       vc::route_hangup},
      {"connected while no call runs", json{{"id", "c-old"}, {"state", "connected"}, {"recipient", me}},
       vc::route_hangup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallScene scene;
    vc::show(scene.view, vc::ready_text);
    scene.service.on(vc::route_poll, {Reply{listed({c.record})}});
    auto calls = idle_calls(scene);
    run(calls->poll(scene.view));
    // The call is still listed in the second poll, so the same request has to go out again: having
    // answered a call id once does not silence it.
    run(calls->poll(scene.view));
    // The id is compared as JSON, so the number 17 must come back as 17; the text "17" would not
    // be equal.
    const std::pair<std::string, json> expected{c.route, json{{"call_id", c.record["id"]}}};
    EXPECT_EQ(sent(scene.service), (std::vector{expected, expected}));
    EXPECT_EQ(scene.view.snapshot().status, vc::ready_text);
    EXPECT_FALSE(calls->ringing());
  }
}

TEST_F(Idle, ARingingCallIsShownKeptAndLetGoWithItsConnection) {
  // Keeping a ringing call means preparing a connection for it, so the record needs a real offer
  // rather than the "{}" that is enough for declined calls. One offer serves all the cases.
  FarPeer far(runtime_, configuration());
  const json record = ringing_from(ann, "c-ring", far.offer());
  enum class Then { vanishes, poll_fails, declined, answered_by_a_stranger, another_call };
  const struct {
    const char* name;
    Then then;
    std::string status;
    std::vector<std::pair<std::string, json>> sent;
  } cases[] = {
      {"the caller gives up", Then::vanishes, vc::call_gone_status, {}},
      {"the service cannot be reached", Then::poll_fails,
       std::string(vc::unavailable_prefix) + "server_unavailable" + vc::unavailable_hint, {}},
      {"the user declines", Then::declined, vc::declined_status,
       {{vc::route_decline, json{{"call_id", "c-ring"}}}}},
      {"answered once the caller is no longer saved", Then::answered_by_a_stranger, vc::incoming_text, {}},
      {"the user calls someone not saved instead", Then::another_call, vc::choose_contact_text, {}},
  };
  // Every connection a ringing call makes is gone once it is let go: the
  // first one may leave the stack's own threads, which later calls reuse.
  std::optional<int> threads_after_first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case empties the contacts, and without this the next caller would count as a
    // stranger.
    contacts_ = {ann};
    CallScene scene;
    vc::show(scene.view, vc::ready_text);
    auto calls = idle_calls(scene);
    // The first two replies list the same call, for the two polls below. The third is reached only
    // by the cases that poll again, and it decides whether the call vanished or the service
    // failed. Both branches are spelled as Result<json> because the conditional needs one common
    // type.
    scene.service.on(vc::route_poll, {Reply{listed({record})}, Reply{listed({record})},
                                      Reply{c.then == Then::poll_fails
                                                ? platform::Result<json>(platform::error("server_unavailable"))
                                                : platform::Result<json>(listed(json::array()))}});
    // The second poll sees the same record and must leave the ringing call and everything shown as
    // they were.
    for (int poll = 0; poll < 2; ++poll) {
      run(calls->poll(scene.view));
      auto shown = scene.view.snapshot();
      EXPECT_EQ(shown.status, vc::incoming_text);
      EXPECT_TRUE(shown.incoming);
      EXPECT_FALSE(shown.active);
      EXPECT_EQ(shown.caller, ann);
      EXPECT_TRUE(calls->ringing());
    }
    switch (c.then) {
      case Then::vanishes:
      case Then::poll_fails: run(calls->poll(scene.view)); break;
      case Then::declined: run(calls->decline(scene.view)); break;
      case Then::answered_by_a_stranger:
        // The caller was saved when the call began to ring, so this checks that answering looks at
        // the contacts again. The call is let go without a request and the status stays as it was.
        contacts_.clear();
        EXPECT_EQ(run(calls->answer(scene.view)), vc::After::next_pass);
        break;
      case Then::another_call:
        // The callee is not in the contacts, so the call is refused before anything is sent.
        EXPECT_EQ(run(calls->call(scene.view, vc::Call{"install-eve"})), vc::After::next_pass);
        break;
    }
    EXPECT_EQ(scene.view.snapshot().status, c.status);
    EXPECT_EQ(sent(scene.service), c.sent);
    if (c.then == Then::another_call) {
      EXPECT_TRUE(calls->ringing()) << "a refused call keeps the ringing one";
      // The refusal left the call ringing, so it has to be stopped here for the check below to
      // hold in this case too.
      run(calls->stop());
    }
    EXPECT_FALSE(calls->ringing());
    // Destroyed before the threads are counted, so that nothing it still owns is included.
    calls.reset();
    // The stack's threads end a moment after its connection stops.
    if (!threads_after_first) {
      // The first case only sets the baseline; each later case must come back down to it, so a
      // connection that kept its threads would show as a higher number.
      threads_after_first = settled_thread_count();
      continue;
    }
    // A streaming thread the stack no longer uses waits in GLib's pool for
    // 15 s before it ends; one left there by an earlier call is no leak.
    const auto deadline = Clock::now() + 20s;
    // Ends as soon as the count is back at the baseline; the 20 s deadline outlasts the pool's 15
    // s wait.
    while (test_support::thread_count() > *threads_after_first && Clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    EXPECT_LE(test_support::thread_count(), *threads_after_first) << test_support::thread_names();
  }
}

TEST_F(Idle, NothingRingingNothingHappens) {
  CallScene scene;
  vc::show(scene.view, vc::ready_text);
  auto calls = idle_calls(scene);
  // With no call to answer the result is poll_step, unlike the next_pass that a refused answer
  // gives.
  EXPECT_EQ(run(calls->answer(scene.view)), vc::After::poll_step);
  run(calls->decline(scene.view));
  EXPECT_EQ(scene.view.snapshot().status, vc::ready_text);
  // Looks at all requests, polls included, not just those that sent() keeps.
  EXPECT_TRUE(scene.service.requests().empty());
}

TEST_F(Idle, APollCutShortByQuittingChangesNothing) {
  CallScene scene;
  vc::show(scene.view, vc::ready_text);
  // Set beforehand, so that a poll wrongly taking the device offline would be noticed.
  scene.view.update([](vc::ViewFields& f) { f.online = true; });
  scene.service.on(vc::route_poll, {Reply{platform::error("Quorbit is quitting"), 200ms}});
  auto calls = idle_calls(scene);
  // Started without waiting, because quitting has to begin while the poll's reply is still held
  // back for 200 ms.
  auto polled = start(calls->poll(scene.view));
  // The request must have arrived before quitting is set; otherwise the test might not cover a
  // poll already under way.
  ASSERT_TRUE(scene.service.wait_for(vc::route_poll));
  platform::set_quitting();
  polled.get();
  auto shown = scene.view.snapshot();
  // Outside quitting, a failed poll shows the unavailable text and goes offline, so both fields
  // would differ here.
  EXPECT_EQ(shown.status, vc::ready_text);
  EXPECT_TRUE(shown.online);
}

// A UDP socket standing in for the caller's one address.
class CallerSocket {
 public:
  CallerSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, "192.0.2.1", &address.sin_addr);
    // The port was left at zero, so bind picks a free one and getsockname writes it back into the
    // same structure. The address must belong to this machine, or bind fails and the constructor
    // throws.
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no UDP socket on 192.0.2.1");
    // The kernel reports the port in network byte order, while the candidate line needs it as an
    // ordinary number.
    port_ = ntohs(address.sin_port);
  }
  ~CallerSocket() { ::close(fd_); }
  unsigned short port() const { return port_; }
  // Whether a datagram arrives within `limit`.
  bool receives(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    // A timeout gives 0 and an error -1, and both count as nothing received. The datagram is not
    // read, so it stays queued and a later call would return at once.
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

TEST_F(Idle, TheAnswerMadeWhileRingingSendsNoCheckBeforeTheUserAnswers) {
  // The caller's offer, its candidates replaced by one address of ours.
  FarPeer far(runtime_, configuration());
  CallerSocket caller;
  json offer = json::parse(far.offer());
  // The offer's own candidates are dropped and one host candidate is appended as the last line, so
  // the only remote address the offer names is the socket above.
  offer["sdp"] = vc::hold_candidates(offer["sdp"].get<std::string>()).sdp +
                 "a=candidate:1 1 UDP 2130706431 192.0.2.1 " + std::to_string(caller.port()) +
                 " typ host\r\n";
  // The changed offer goes back to text, the form in which a call record carries it.
  const json record = ringing_from(ann, "c-early", platform::to_text(offer));

  auto prepared = vc::Preparation::answer(record, configuration(), strand_);
  auto local = run(prepared->ready());
  ASSERT_TRUE(local) << local.message();
  EXPECT_EQ(local->type, "answer");
  EXPECT_NE(local->sdp.find("a=candidate:"), std::string::npos) << "our candidates are gathered";
  // Waits the full 1.5 s when nothing comes. Since nothing is queued by then, a datagram seen
  // after the release must have arrived after this check.
  EXPECT_FALSE(caller.receives(1500ms)) << "a check reached the caller while it rang";

  ASSERT_TRUE(prepared->release_candidates());
  EXPECT_TRUE(caller.receives(10s)) << "no check reached the caller once answered";
  run(prepared->close(2s));
}

}  // namespace
}  // namespace session_test
