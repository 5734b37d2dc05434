/*
 * Feeds byte strings to ipc_input::pump through a real pipe and checks what comes out on three
 * ways: lines for the dispatcher, commands for the worker and error reports. The pump runs on the
 * test's own thread until it returns; the channels are drained after that. The quitting flag
 * belongs to the whole process and stays set from one test to the next, so a test that checks it
 * has to clear it first.
 */
#include "ipc_input/ipc_input.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

#include "platform/flags.hpp"

namespace {

using platform::json;
namespace vc = voice_call;

// Lines from a pipe that the test fills, through the real framing.
struct Piped {
  Piped(const std::string& bytes) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    // All the bytes go in before anything reads, so an input has to fit in the pipe's buffer or
    // this write blocks for good. The largest one here, in the length test, is 12,293 bytes.
    // Closing the write end afterwards is what gives the reader its end of file.
    EXPECT_EQ(::write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(p[1]);
    fd = p[0];
  }
  ~Piped() { ::close(fd); }
  int fd;
};

struct Outcome {
  std::vector<std::string> lines;          // forwarded to the dispatcher
  std::vector<vc::Command> commands;       // sent to the worker (the final Quit included)
  std::vector<std::string> reports;        // error events
};

Outcome pump_bytes(const std::string& bytes) {
  Piped input(bytes);
  ipc_input::FdLineSource source(input.fd);
  auto [line_tx, line_rx] = platform::make_channel<std::string>();
  auto [cmd_tx, cmd_rx] = platform::make_channel<vc::Command>();
  Outcome out;
  // Both senders are handed over. The loops below run until receive() comes back empty, so they
  // end only if the pump has let go of its ends of the channels.
  ipc_input::pump(source, std::move(line_tx), std::move(cmd_tx),
                  [&](const std::string& m) { out.reports.push_back(m); });
  while (auto l = line_rx.receive()) out.lines.push_back(*l);
  while (auto c = cmd_rx.receive()) out.commands.push_back(*c);
  return out;
}

TEST(Pump, FramesLines) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"lf", "{\"action\":\"a\"}\n{\"action\":\"b\"}\n", {"{\"action\":\"a\"}", "{\"action\":\"b\"}"}},
      {"crlf", "{\"action\":\"a\"}\r\n", {"{\"action\":\"a\"}"}},
      {"final line without lf", "{\"action\":\"a\"}", {"{\"action\":\"a\"}"}},
      // The second CR stays; JSON reads it as white space, so the line is forwarded with it.
      {"only one cr removed", "\"x\"\r\r\n", {"\"x\"\r"}},
      {"non-object JSON goes to the dispatcher", "[1,2]\n7\n", {"[1,2]", "7"}},
      {"unknown and capitalised actions go to the dispatcher",
       "{\"action\":\"Quit\"}\n{\"action\":7}\n{}\n",
       {"{\"action\":\"Quit\"}", "{\"action\":7}", "{}"}},
      {"line sent exactly as read", "{ \"action\" : \"create\" }\n", {"{ \"action\" : \"create\" }"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = pump_bytes(c.input);
    EXPECT_EQ(out.lines, c.lines);
  }
}

TEST(Pump, LengthLimitIsCountedAfterTheLineEnd) {
  auto line_of = [](std::size_t total) {
    // {"action":"create","pad":"…"} padded to `total` bytes.
    std::string head = "{\"action\":\"create\",\"pad\":\"";
    // The head is 26 bytes and the tail 2, so a total of 4096 gets 4068 letters of padding. A
    // total below 28 would wrap the unsigned subtraction.
    return head + std::string(total - head.size() - 2, 'p') + "\"}";
  };
  const std::string exact = line_of(4096), over = line_of(4097);
  ASSERT_EQ(exact.size(), 4096u);
  // The first line takes 4098 bytes in the pipe but 4096 without its CR LF, and passes. The second
  // is one byte too long without its LF, and is dropped with a report. The third shows that
  // reading picks up again at the right place.
  auto out = pump_bytes(exact + "\r\n" + over + "\n" + exact + "\n");
  EXPECT_EQ(out.lines, (std::vector<std::string>{exact, exact}));
  EXPECT_EQ(out.reports, (std::vector<std::string>{"Command too long"}));
}

TEST(Pump, MalformedJsonIsReportedWithTheParsersPositionAndReadingGoesOn) {
  auto out = pump_bytes("\n{\"action\":\n{\"action\":\"x\"}\n");
  ASSERT_EQ(out.reports.size(), 2u);
  EXPECT_EQ(out.reports[0],
            "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal");
  EXPECT_NE(out.reports[1].find("line 1, column 11"), std::string::npos) << out.reports[1];
  EXPECT_EQ(out.lines, (std::vector<std::string>{"{\"action\":\"x\"}"}));
}

// Found by fuzzing: the parser reports a number too large for a double as
// out_of_range, not parse_error, and that escaped the reader and ended the
// process.
TEST(Pump, ANumberOverflowIsReportedLikeAnyMalformedLineAndReadingGoesOn) {
  auto out = pump_bytes("{\"action\":\"sidetone\",\"level\":1e999}\n-9e99999\n{\"action\":\"x\"}\n");
  // A bare number is otherwise good JSON and would be forwarded, as 7 is in FramesLines; here only
  // its size stops it.
  EXPECT_EQ(out.reports, (std::vector<std::string>{"number overflow parsing '1e999'",
                                                   "number overflow parsing '-9e99999'"}));
  EXPECT_EQ(out.lines, (std::vector<std::string>{"{\"action\":\"x\"}"}));
}

TEST(Pump, InvalidUtf8EndsReadingAfterOneReport) {
  // 0xC3 opens a two-byte sequence, and 0x28 cannot be its second byte. Unlike malformed JSON this
  // ends the reading: the good third line is not forwarded.
  auto out = pump_bytes("{\"action\":\"a\"}\n{\"action\":\"\xc3\x28\"}\n{\"action\":\"b\"}\n");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"{\"action\":\"a\"}"}));
  EXPECT_EQ(out.reports, (std::vector<std::string>{"stream did not contain valid UTF-8"}));
  ASSERT_EQ(out.commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<vc::Quit>(out.commands[0]));
}

TEST(Pump, FastPathActionsBecomeCommandsAndQuitStopsReading) {
  auto out = pump_bytes(
      "{\"action\":\"mute\"}\n"
      "{\"action\":\"mute\",\"muted\":\"no\"}\n"
      "{\"action\":\"mute\",\"muted\":false}\n"
      "{\"action\":\"call\"}\n"
      "{\"action\":\"call\",\"peer\":\"install-b\"}\n"
      "{\"action\":\"call\",\"peer\":5}\n"
      "{\"action\":\"answer\"}\n"
      "{\"action\":\"hangup\"}\n"
      "{\"action\":\"quit\"}\n"
      "{\"action\":\"mute\"}\n");
  // A mute with "muted" missing or not a boolean mutes, and a call with "peer" missing or not a
  // string gets an empty peer. The mute after quit adds no command.
  std::vector<vc::Command> expected = {
      vc::Mute{true},  vc::Mute{true},      vc::Mute{false}, vc::Call{""}, vc::Call{"install-b"},
      vc::Call{""},    vc::Answer{},        vc::Hangup{},    vc::Quit{},
      vc::Quit{},  // sent again on the way out
  };
  ASSERT_EQ(out.commands.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // Has to stop the test on a mismatch: std::get below throws when the two hold different
    // alternatives.
    ASSERT_EQ(out.commands[i].index(), expected[i].index());
    if (auto* m = std::get_if<vc::Mute>(&out.commands[i])) {
      EXPECT_EQ(m->muted, std::get<vc::Mute>(expected[i]).muted);
    }
    if (auto* c = std::get_if<vc::Call>(&out.commands[i])) {
      EXPECT_EQ(c->peer, std::get<vc::Call>(expected[i]).peer);
    }
  }
  EXPECT_TRUE(out.lines.empty());
  EXPECT_TRUE(platform::quitting());
}

TEST(Pump, EndOfInputClosesTheLineChannelSetsQuittingAndSendsQuit) {
  // Earlier pumps in this process may have left the flag set, and then the last check would prove
  // nothing.
  platform::QUITTING = false;
  auto out = pump_bytes("{\"action\":\"decline\"}\n");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"{\"action\":\"decline\"}"}));
  ASSERT_EQ(out.commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<vc::Quit>(out.commands[0]));
  EXPECT_TRUE(platform::quitting());
}

TEST(Pump, StopsWithoutReportWhenTheWorkerIsGone) {
  Piped input("{\"action\":\"hangup\"}\n{\"action\":\"decline\"}\n");
  ipc_input::FdLineSource source(input.fd);
  auto [line_tx, line_rx] = platform::make_channel<std::string>();
  auto [cmd_tx, cmd_rx] = platform::make_channel<vc::Command>();
  // With the receiver closed beforehand, the hangup has nowhere to go. The decline behind it would
  // normally be forwarded, so an empty line channel shows that the pump stopped at the failed
  // send.
  cmd_rx.close();
  std::vector<std::string> reports;
  ipc_input::pump(source, std::move(line_tx), std::move(cmd_tx),
                  [&](const std::string& m) { reports.push_back(m); });
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(line_rx.receive(), std::nullopt) << "stopped before forwarding the next line";
}

}  // namespace
