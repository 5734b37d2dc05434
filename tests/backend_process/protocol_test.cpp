// The real back end's command and event protocol: intake, dispatcher replies
// and shutdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/backend_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using platform::json;
using test_support::BackendProcess;
using namespace std::chrono_literals;

bool is_state(const json& e) { return e["event"] == "state"; }

// A running back end whose worker is ready.
class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) GTEST_SKIP() << "the back end refuses to run as root";
    backend_.emplace(test_support::backend_env(home_.path()));
    ASSERT_TRUE(backend_->wait_for_event("identity", 30s));
    ASSERT_TRUE(backend_->wait_for([](const json& e) { return is_state(e) && e["ready"] == true; }, 30s));
  }

  // The next reply: neither a state event nor the worker's poll diagnostics.
  std::optional<json> next_reply() {
    return backend_->wait_for(
        [](const json& e) { return !is_state(e) && e["event"] != "diagnostic"; }, 10s);
  }

  test_support::TempDir home_;
  std::optional<BackendProcess> backend_;
};

TEST_F(Protocol, MalformedAndUnknownLinesGetOneErrorEachInOrder) {
  const std::string head = "{\"action\":\"nonsense\",\"pad\":\"";
  const std::string exact = head + std::string(4096 - head.size() - 2, 'p') + "\"}";
  struct Case {
    std::string line;
    std::string message;
  };
  const Case cases[] = {
      {R"({"action":"nonsense"})", "Unknown command"},
      {R"({"action":7})", "Unknown command"},
      {"{}", "Unknown command"},
      {R"({"action":"Quit"})", "Unknown command"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
           "input; expected '[', '{', or a literal"},
      {exact + "p", "Command too long"},
      {exact, "Unknown command"},  // 4096 bytes is still read and dispatched
      {R"({"action":"sidetone","level":12})" "\r", ""},  // no reply: the next line answers
      {R"({"action":"Create"})", "Unknown command"},
  };
  for (const auto& c : cases) backend_->send(c.line);
  // The reader reports framing faults at once while the dispatcher answers on
  // the main thread, so only each one's own order is fixed.
  std::vector<std::string> from_reader, from_dispatcher, seen_reader, seen_dispatcher;
  for (const auto& c : cases) {
    if (c.message.empty()) continue;
    (c.message == "Unknown command" ? from_dispatcher : from_reader).push_back(c.message);
  }
  for (std::size_t i = 0; i < from_reader.size() + from_dispatcher.size(); ++i) {
    auto reply = next_reply();
    ASSERT_TRUE(reply) << "reply " << i << " missing";
    EXPECT_EQ((*reply)["event"], "error");
    EXPECT_EQ(reply->size(), 2u);
    const std::string message = (*reply)["message"];
    (message == "Unknown command" ? seen_dispatcher : seen_reader).push_back(message);
  }
  EXPECT_EQ(seen_reader, from_reader);
  EXPECT_EQ(seen_dispatcher, from_dispatcher);
  // The sidetone command has no reply: nothing more arrives.
  EXPECT_FALSE(backend_->wait_for(
      [](const json& e) { return e["event"] == "error"; }, 1s));
}

TEST_F(Protocol, MuteShowsInTheNextState) {
  backend_->send(R"({"action":"mute"})");
  ASSERT_TRUE(backend_->wait_for([](const json& e) { return is_state(e) && e["muted"] == true; }, 5s));
  backend_->send(R"({"action":"mute","muted":false})");
  ASSERT_TRUE(backend_->wait_for([](const json& e) { return is_state(e) && e["muted"] == false; }, 5s));
  backend_->send(R"({"action":"mute","muted":"no"})");
  ASSERT_TRUE(backend_->wait_for([](const json& e) { return is_state(e) && e["muted"] == true; }, 5s));
}

TEST_F(Protocol, EndOfInputEndsTheProcessWithStatusZero) {
  backend_->close_input();
  auto status = backend_->wait_exit(5s);
  ASSERT_TRUE(status) << "still running after the end of input";
  EXPECT_EQ(*status, (platform::ExitStatus{true, 0}));
}

TEST_F(Protocol, QuitStopsReadingAtOnce) {
  backend_->send(R"({"action":"quit"})" "\n" R"({"action":"nonsense"})");
  auto status = backend_->wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (platform::ExitStatus{true, 0}));
  while (auto e = backend_->next_event(100ms)) EXPECT_TRUE(is_state(*e)) << e->dump();
}

TEST_F(Protocol, InvalidUtf8EndsTheProcessAfterOneError) {
  backend_->send_raw("{\"action\":\"\xff\"}\n{\"action\":\"nonsense\"}\n");
  auto reply = next_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json{{"event", "error"}, {"message", "stream did not contain valid UTF-8"}}));
  auto status = backend_->wait_exit(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (platform::ExitStatus{true, 0}));
  while (auto e = backend_->next_event(100ms)) EXPECT_TRUE(is_state(*e)) << e->dump();
}

TEST_F(Protocol, AFrontEndThatStopsReadingEndsTheProcessCleanly) {
  backend_->close_output();
  // The next event meets a closed pipe: no death by SIGPIPE, a clean shutdown instead.
  backend_->send(R"({"action":"nonsense"})");
  auto status = backend_->wait_exit(5s);
  ASSERT_TRUE(status) << "still running after its output went away";
  EXPECT_EQ(*status, (platform::ExitStatus{true, 0}));
}

}  // namespace
