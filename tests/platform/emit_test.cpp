/*
 * Checks the event output by pointing it at a pipe and comparing the exact bytes that arrive. The
 * fixture makes a new pipe for each test and installs its writing end as the output; a test emits
 * events and then calls drain, which restores standard output, closes the writing end and reads to
 * end of file. Two tests do without drain: one reads in a thread while four others write, and one
 * closes the reading end to make writing fail.
 */
#include "platform/emit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"

namespace {

using platform::json;

// Captures event lines through a pipe.
class EmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    read_.reset(p[0]);
    write_.reset(p[1]);
    // Only the number is handed over; write_ stays the owner, so the output has to point elsewhere
    // before write_ is closed.
    platform::set_output_fd(write_.get());
  }
  void TearDown() override {
    platform::set_output_fd(STDOUT_FILENO);
    // The handler set by the last test refers to a local counter that is gone by now, so it must
    // not stay installed.
    platform::on_output_lost(nullptr);
  }
  std::string drain() {
    platform::set_output_fd(STDOUT_FILENO);
    // With the writing end still open, the read loop below would wait for ever instead of seeing
    // end of file.
    write_.reset();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_.get(), buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
  }
  platform::UniqueFd read_, write_;
};

TEST_F(EmitTest, WritesCompactLinesWithKeysInByteOrderAtEveryLevel) {
  json inner = json::object();
  inner["b"] = 1;
  inner["B"] = 2;
  inner["a"] = json::array({json{{"z", 1}, {"y", 2}}});
  platform::emit(json{{"status", "Ready"}, {"event", "state"}, {"active", false}, {"x", inner}});
  // Byte order puts "B" (0x42) before "a" (0x61).
  EXPECT_EQ(drain(),
            R"({"active":false,"event":"state","status":"Ready","x":{"B":2,"a":[{"y":2,"z":1}],"b":1}})"
            "\n");
}

TEST_F(EmitTest, EscapesControlsAndKeepsUtf8) {
  platform::emit(json{{"event", "error"}, {"message", "tab\t\"q\" \\ caf\xc3\xa9 \xe2\x80\x94 \x01"}});
  EXPECT_EQ(drain(), "{\"event\":\"error\",\"message\":\"tab\\t\\\"q\\\" \\\\ caf\xc3\xa9 \xe2\x80\x94 \\u0001\"}\n");
}

TEST_F(EmitTest, InvalidUtf8IsReplacedNotThrown) {
  platform::emit(json{{"event", "error"}, {"message", std::string("bad \xff byte")}});
  EXPECT_EQ(drain(), "{\"event\":\"error\",\"message\":\"bad \xef\xbf\xbd byte\"}\n");
}

TEST_F(EmitTest, LinesOfManyThreadsNeverInterleave) {
  std::vector<std::thread> threads;
  const std::string payload(3000, 'x');  // several lines exceed the pipe's atomic write size
  std::atomic<bool> go{false};
  std::string out;
  // 200 lines of about 3 kB make some 600 kB, more than a pipe holds by default, so the writers
  // would block without a reader running beside them.
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(read_.get(), buf, sizeof buf)) > 0) out.append(buf, n);
  });
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go) {}
      for (int i = 0; i < 50; ++i) platform::emit(json{{"event", "error"}, {"message", payload + std::to_string(t)}});
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  platform::set_output_fd(STDOUT_FILENO);
  write_.reset();
  reader.join();
  std::size_t lines = 0, start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1, ++lines) {
    auto event = json::parse(out.substr(start, nl - start));
    EXPECT_EQ(event["message"].get<std::string>().size(), payload.size() + 1);
  }
  EXPECT_EQ(lines, 200u);
  // start ends up just behind the last line feed, so this shows that no unfinished line follows.
  EXPECT_EQ(start, out.size());
}

TEST_F(EmitTest, AClosedOutputCallsTheLostHandlerOnceAndDropsLaterEvents) {
  ::signal(SIGPIPE, SIG_IGN);
  int calls = 0;
  platform::on_output_lost([&] { ++calls; });
  // Writing now fails with EPIPE, because SIGPIPE is ignored above; otherwise the signal would end
  // the test process.
  read_.reset();  // the reader went away
  platform::emit(json{{"event", "error"}, {"message", "first"}});
  platform::emit(json{{"event", "error"}, {"message", "second"}});
  EXPECT_EQ(calls, 1);
}

}  // namespace
