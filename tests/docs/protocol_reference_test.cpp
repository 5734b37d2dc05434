// docs/protocol.md against the back end: each example's commands fed to a
// real back end (Bob) paired with a second one (Ann), what follows compared
// with what the file says follows, each example event with an event really
// written; and each text the sources can produce found in the catalogue.
#include <gtest/gtest.h>
#include <unistd.h>

#include "docs/reference_doc.hpp"
#include "docs/source_texts.hpp"
#include "support/call_device.hpp"

namespace {

namespace fs = std::filesystem;
using docs_test::Context;
using docs_test::Example;
using platform::json;
using test_support::CallDevice;
using test_support::CallSandbox;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string reference() { return test_support::read_file(QUORBIT_PROTOCOL_DOC); }

bool is_state(const json& e) { return e.value("event", "") == "state"; }

// Literals that read as words but never reach the front end.
const char* const not_for_the_user[] = {
    "Content-Type: application/json",  // a request header
    "Sink endpoints", "Sink endpoints:", "node.description =", "node.name =",  // wpctl's output, read
    "call capture", "call playback",  // PipeWire stream names
    "in call",                        // a call phase's name in the call records
    "Quorbit device identity",        // the keyring item's label
    "FFT size must be a power of two",  // a programming error of the echo canceller
    "sign() on an identity that was moved from", "the call body must produce a value",  // same
    "local_error", "server_terminal", "hangup_command", "quit_command",  // call records' exit kinds
    "quorbit-r1e-audio", "quorbit-r1e-stream", "quorbit-r1e-track",  // the call's track names
    "quorbit-paired-contacts-v1", "quorbit-ring.oga", ".local/share",  // file contents and names
    "QUORBIT_ECHO_CANCEL", "QUORBIT_TOOL_DIR",  // test settings' names
    // Pieces of the SDP our own description is written from.
    "m=audio ", " UDP/TLS/RTP/SAVPF ", "c=IN IP4 ", "c=IN IP6 ", "c=IN IP4 0.0.0.0", "a=rtcp:9 IN IP4 0.0.0.0",
    " OPUS/48000/2", " msid:", " cname:", " 2 IN IP4 127.0.0.1", "a=group:BUNDLE ", "a=msid-semantic: WMS ",
    "quorbit-call",  // the call certificate's common name
    // What the secure connection offers the cryptography library.
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305",
    "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80",
    // The secure connection's reasons: a failed handshake or key derivation
    // ends the call through the connection's state, as "Peer disconnected".
    "The secure connection could not be prepared (", "The secure connection has nothing to use",
    "The secure connection could not be set up: ",
    "The secure connection could not be set up: the other device offered no SRTP protection we support",
    "the handshake failed", "the other device stopped answering", "The secure connection failed: ",
    "a record could not be read", "The secure connection was not set up within ", " ms",
    "The secure connection is not set up", "The secure connection negotiated no SRTP protection",
    "SRTP keys could not be derived", "SRTP keys could not be derived: ", "the exporter failed",
    // A packet that fails encryption or decryption is dropped, not reported.
    "SRTP protect failed", "SRTP unprotect failed", "SRTCP protect failed", "SRTCP unprotect failed",
    // The reader's check of an answer's a=setup when told its type; the
    // connection reads without the type and says its own sentence.
    "The other device's call answer does not choose who starts the secure connection (a=setup:actpass)",
};

TEST(ProtocolReference, EveryTextTheSourcesCanProduceIsInTheCatalogue) {
  const std::string catalogue = docs_test::section(reference(), "Every text");
  ASSERT_FALSE(catalogue.empty()) << "no \"## Every text\" section";
  const auto texts = docs_test::source_texts(QUORBIT_SOURCES_DIR);
  // The scan sees texts of every kind, or it proves nothing.
  for (const char* known : {"Unknown command", "Choose a saved contact.", "Ready", "Microphone start: ",
                            "network_timeout", "server_rate_limit", "Incoming call \xe2\x80\x94 Answer or Decline",
                            ". Quorbit keeps trying to reconnect.", "Invalid ringer volume",
                            " samples. Check the headset connection.", "Microphone signal detected.",
                            "no PipeWire sound server is running"}) {
    EXPECT_TRUE(texts.count(known)) << "the scan of the sources missed \"" << known << "\"";
  }
  std::set<std::string> excluded(std::begin(not_for_the_user), std::end(not_for_the_user));
  for (const auto& [text, file] : texts) {
    if (excluded.count(text)) continue;
    EXPECT_NE(catalogue.find(text), std::string::npos)
        << file << " can produce \"" << text << "\", which docs/protocol.md does not list";
  }
  for (const auto& text : excluded)
    EXPECT_TRUE(texts.count(text)) << "\"" << text << "\" is no longer in the sources: drop it from the list";
}

// Ann answers whatever rings at her, while she is told to.
class Answerer {
 public:
  explicit Answerer(CallDevice& ann) : ann_(ann) {}
  void pump() {
    while (ann_.backend().next_line(0ms)) {
    }
    const auto& lines = ann_.backend().lines();
    for (; seen_ < lines.size(); ++seen_) {
      json e = json::parse(lines[seen_], nullptr, false);
      if (!e.is_object() || !is_state(e)) continue;
      ringing_ = e.value("incoming", false) && !e.value("active", false);
      active_ = e.value("active", false);
      if (ringing_ && answering) ann_.send(R"({"action":"answer"})");
    }
  }
  bool active() const { return active_; }
  bool ringing() const { return ringing_; }
  bool answering = true;

 private:
  CallDevice& ann_;
  std::size_t seen_ = 0;
  bool ringing_ = false, active_ = false;
};

class ProtocolExamples : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root (run inside in-netns.sh --user)";
    sandbox_.emplace(QUORBIT_SIGNALING_REF);
    ann_.emplace(*sandbox_, "Ann", 440);
    bob_.emplace(*sandbox_, "Bob", 880);
    ASSERT_TRUE(test_support::pair_devices(*sandbox_, *ann_, *bob_));
    answerer_.emplace(*ann_);
  }

  // The next event of `device`, from its first line on, while Ann is served.
  std::optional<json> next(CallDevice& device, std::size_t& cursor, Clock::time_point deadline) {
    for (;;) {
      answerer_->pump();
      const auto& lines = device.backend().lines();
      if (cursor < lines.size()) {
        json e = json::parse(lines[cursor++], nullptr, false);
        if (e.is_object()) return e;
        ADD_FAILURE() << "not an event: " << lines[cursor - 1];
        continue;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      if (!device.backend().next_line(50ms) && device.backend().wait_exit(0ms)) {
        if (cursor >= device.backend().lines().size()) return std::nullopt;
      }
    }
  }

  bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      answerer_->pump();
      (void)bob_->backend().next_line(20ms);
      if (device_ && device_ != &*bob_) (void)device_->backend().next_line(0ms);
    }
    return true;
  }

  bool last_state_is(CallDevice& device, const std::function<bool(const json&)>& match) {
    auto s = device.last_state();
    return s && match(*s);
  }

  // Bob started afresh, ready, online and showing Ann, unmuted: "idle".
  void fresh_bob() {
    bob_->restart_backend();
    ASSERT_TRUE(bob_->state_where(
        [](const json& e) {
          return e.value("ready", false) && e.value("online", false) && e.value("status", "") == "Ready" &&
                 !e.value("contacts", json::object()).empty();
        },
        60s));
  }

  void enter(Context context) {
    device_ = &*bob_;
    answerer_->answering = true;
    switch (context) {
      case Context::idle:
      case Context::idle_poll:
      case Context::fresh_start:
        fresh_bob();
        break;
      case Context::incoming:
      case Context::ringing:
        fresh_bob();
        answerer_->answering = false;
        ann_->send(json{{"action", "call"}, {"peer", bob_->id()}});
        if (context == Context::ringing) {
          ASSERT_TRUE(bob_->state_where([](const json& e) { return e.value("incoming", false); }, 60s));
        }
        break;
      case Context::in_call:
        fresh_bob();
        bob_->send(json{{"action", "call"}, {"peer", ann_->id()}});
        ASSERT_TRUE(wait_until([&] { return last_state_is(*bob_, [](const json& e) { return e.value("status", "") == "Connected"; }); }));
        break;
      case Context::no_sound_server:
        if (!silent_) {
          silent_dir_.emplace();
          silent_.emplace(*sandbox_, "Bob", test_support::DeviceAudio{.session = silent_dir_->path()});
          ASSERT_TRUE(test_support::pair_devices(*sandbox_, *ann_, *silent_));
          ASSERT_TRUE(wait_until([&] {
            return last_state_is(*silent_, [](const json& e) { return e.value("ready", false) && e.value("online", false); });
          }));
        }
        device_ = &*silent_;
        break;
      case Context::unpaired: {
        fresh_.emplace(*sandbox_, "Bob", 660);
        ASSERT_TRUE(fresh_->ready_and_online());
        ann_->send(R"({"action":"create","label":"Bob","name":"Ann"})");
        auto created = ann_->event_where(
            [](const json& e) { return e.value("event", "") == "pair" || e.value("event", "") == "error"; }, 30s);
        ASSERT_TRUE(created && created->value("event", "") == "pair")
            << "Ann could not create an invitation: " << created.value_or(json());
        code_ = (*created)["result"].value("invitation_id", "");
        device_ = &*fresh_;
        break;
      }
      case Context::second_start:
        break;
    }
  }

  // Back to no call anywhere, and none left at the service: a fresh start
  // must find nothing ringing.
  void leave() {
    answerer_->answering = false;
    const bool running = !device_->backend().wait_exit(0ms);
    if (running) device_->send(R"({"action":"hangup"})");
    ann_->send(R"({"action":"hangup"})");
    EXPECT_TRUE(wait_until([&] {
      if (running) (void)device_->backend().next_line(0ms);
      return !answerer_->active() && !answerer_->ringing() &&
             (!running || last_state_is(*device_, [](const json& e) {
                return !e.value("active", false) && !e.value("incoming", false);
              }));
    })) << "the call did not end";
  }

  std::string command_line(const std::string& written) {
    json command = json::parse(written, nullptr, false);
    if (!command.is_object()) return written;  // a malformed line is sent as it is
    const std::string ellipsis = "\xe2\x80\xa6";
    auto placeholder = [&](const char* key) {
      return command.contains(key) && command[key].is_string() &&
             command[key].get<std::string>().find(ellipsis) != std::string::npos;
    };
    if (placeholder("peer")) command["peer"] = ann_->id();
    if (placeholder("code")) command["code"] = code_;
    return platform::to_text(command);
  }

  void run_step(const docs_test::Step& step, std::size_t& cursor) {
    const auto before = device_->last_state();
    if (step.command) device_->send(command_line(*step.command));
    std::size_t next_expected = 0;
    auto next_required = [&](std::size_t from) {
      while (from < step.follows.size() && step.follows[from].may_be_skipped) ++from;
      return from;
    };
    const auto deadline = Clock::now() + (step.follows.empty() ? 2s : 70s);
    while (next_expected < step.follows.size() || step.follows.empty()) {
      auto event = next(*device_, cursor, deadline);
      if (!event) break;
      bool matched = false;
      for (std::size_t i = next_expected; i <= next_required(next_expected) && i < step.follows.size(); ++i) {
        if (docs_test::is_example_of(step.follows[i].event, *event)) {
          EXPECT_EQ(docs_test::shape_difference(step.follows[i].event, *event), "")
              << "the example " << step.follows[i].line << "\nhas not the shape of " << *event;
          shaped_.push_back(step.follows[i].line);
          // An invitation made here is the one the next commands name.
          if (event->value("event", "") == "pair" && event->value("action", "") == "create")
            code_ = (*event)["result"].value("invitation_id", "");
          next_expected = i + 1;
          matched = true;
          break;
        }
      }
      if (matched) continue;
      const std::string kind = event->value("event", "");
      if (kind == "diagnostic") continue;  // polls and a call's own requests come in between
      if (kind == "state") {
        // A state that is none of the ones listed: allowed where something is
        // awaited (flags not shown change), never where nothing follows.
        if (step.follows.empty() && before && !docs_test::is_example_of(*before, *event))
          ADD_FAILURE() << "nothing follows, says the reference, yet: " << *event;
        continue;
      }
      ADD_FAILURE() << "the reference does not say that this follows: " << *event;
    }
    if (next_required(next_expected) < step.follows.size())
      ADD_FAILURE() << "never came: " << step.follows[next_required(next_expected)].line;
    for (std::size_t i = 0; i < step.follows.size(); ++i)
      if (step.follows[i].may_be_skipped) maybe_.push_back(step.follows[i]);
    if (step.exit_status) {
      auto status = device_->backend().wait_exit(30s);
      ASSERT_TRUE(status) << "the back end did not exit";
      EXPECT_EQ(status->code, *step.exit_status);
    }
  }

  void run(const Example& example) {
    if (example.context == Context::second_start) {
      test_support::BackendProcess second(bob_->backend_env());
      for (const auto& expected : example.steps[0].follows) {
        auto event = second.next_event(30s);
        ASSERT_TRUE(event);
        EXPECT_TRUE(docs_test::is_example_of(expected.event, *event)) << *event;
        EXPECT_EQ(docs_test::shape_difference(expected.event, *event), "");
      }
      auto status = second.wait_exit(30s);
      ASSERT_TRUE(status);
      EXPECT_EQ(status->code, example.steps[0].exit_status.value_or(-1));
      return;
    }
    enter(example.context);
    if (HasFatalFailure()) return;
    std::size_t cursor = device_->backend().lines().size();
    if (example.context == Context::fresh_start) cursor = 0;
    if (example.context == Context::idle_poll) {
      // Any poll will do: its diagnostic is the example.
      for (const auto& expected : example.steps[0].follows) {
        auto poll = device_->diagnostic("/v2/poll", 30s);
        ASSERT_TRUE(poll);
        EXPECT_TRUE(docs_test::is_example_of(expected.event, *poll)) << *poll;
        EXPECT_EQ(docs_test::shape_difference(expected.event, *poll), "");
      }
      return;
    }
    for (const auto& step : example.steps) {
      run_step(step, cursor);
      if (HasFatalFailure()) return;
    }
    leave();
  }

  std::optional<CallSandbox> sandbox_;
  std::optional<CallDevice> ann_, bob_, silent_, fresh_;
  std::optional<test_support::TempDir> silent_dir_;
  std::optional<Answerer> answerer_;
  CallDevice* device_ = nullptr;
  std::string code_;
  std::vector<std::string> shaped_;
  std::vector<docs_test::ExpectedEvent> maybe_;
};

TEST_F(ProtocolExamples, EveryExampleIsWhatARealBackEndDoes) {
  const auto examples = docs_test::read_examples(reference());
  ASSERT_GE(examples.size(), 20u) << "the examples of docs/protocol.md were not found";
  for (const auto& example : examples) {
    SCOPED_TRACE("docs/protocol.md line " + std::to_string(example.line_number) + ", from " +
                 docs_test::context_name(example.context));
    run(example);
  }
  // A line that may be left out, and was, still has the shape of a real event.
  std::vector<json> seen;
  for (CallDevice* d : {&*bob_, &*ann_}) for (auto& e : d->events_seen()) seen.push_back(e);
  for (const auto& m : maybe_) {
    if (std::find(shaped_.begin(), shaped_.end(), m.line) != shaped_.end()) continue;
    const bool like = std::any_of(seen.begin(), seen.end(), [&](const json& e) {
      return e.value("event", "") == m.event.value("event", "") && docs_test::shape_difference(m.event, e).empty();
    });
    EXPECT_TRUE(like) << "no event written has the shape of " << m.line;
  }
}

}  // namespace
