/*
 * Checks the state event sent to the host and the publisher that decides when to send it. Each
 * pass of StatePublisher reads the view and the contacts source, starts or drops a ring, and
 * writes an event only if the state differs from the last one written. The tests call pass() by
 * hand, so no thread or timing is involved, and they read the output through EventCapture.
 */
#include "linux_main/state_publisher.hpp"

#include <gtest/gtest.h>

#include "platform/flags.hpp"
#include "support/event_capture.hpp"

namespace {

using linux_main::Ring;
using linux_main::StatePublisher;
using platform::json;
namespace vc = voice_call;

TEST(StateEvent, HasEveryMemberInByteOrder) {
  vc::ViewFields f;
  f.status = "Incoming call \xe2\x80\x94 Answer or Decline";
  f.caller = "install-b";
  f.incoming = true;
  f.online = true;
  f.ready = true;
  auto text = platform::to_text(
      linux_main::state_event(f, json{{"install-b", "Bea"}}, std::string("Ringer failed")));
  EXPECT_EQ(text,
            "{\"active\":false,\"busy\":false,\"caller\":\"install-b\",\"contacts\":{\"install-b\":"
            "\"Bea\"},\"event\":\"state\",\"incoming\":true,\"muted\":false,\"online\":true,"
            "\"ready\":true,\"ring_error\":\"Ringer failed\",\"status\":\"Incoming call "
            "\xe2\x80\x94 Answer or Decline\"}");
  // Null contacts are written as an empty object, whereas an absent ring error stays null.
  auto fresh = platform::to_text(linux_main::state_event(vc::ViewFields{}, json(), std::nullopt));
  EXPECT_EQ(fresh,
            "{\"active\":false,\"busy\":false,\"caller\":\"\",\"contacts\":{},\"event\":\"state\","
            "\"incoming\":false,\"muted\":false,\"online\":false,\"ready\":false,\"ring_error\":"
            "null,\"status\":\"\"}");
}

// A ring whose life the test can see.
struct FakeRing : Ring {
  // The ring refers to the test's own variables. That lets the count outlive the ring, and lets a
  // test change the error while the ring is playing.
  explicit FakeRing(int& alive, std::optional<std::string>& error) : alive_(alive), error_(error) {
    ++alive_;
  }
  ~FakeRing() override { --alive_; }
  std::optional<std::string> error() const override { return error_; }
  int& alive_;
  std::optional<std::string>& error_;
};

// publisher must stay the last member: its sources capture this and it is built on view. Being
// destroyed first, it also releases any ring it holds while alive still exists.
struct PublisherFixture : ::testing::Test {
  vc::View view;
  int alive = 0, starts = 0;
  bool silent = false;  // volume 0: nothing starts
  std::optional<std::string> ring_error;
  json contacts = json::object();
  test_support::EventCapture events;
  StatePublisher publisher{view, linux_main::PublisherSources{
                                     [this] { return contacts; },
                                     [this]() -> std::unique_ptr<Ring> {
                                       // Counted before the silent check, so starts records
                                       // attempts, while alive records rings that exist.
                                       ++starts;
                                       if (silent) return nullptr;
                                       return std::make_unique<FakeRing>(alive, ring_error);
                                     }}};
  json last_state() {
    auto lines = events.take();
    // ASSERT cannot be used in a function that returns a value, so the empty case is reported here
    // and then guarded below, where back() on an empty list would be undefined. Taking the events
    // also empties the capture.
    EXPECT_FALSE(lines.empty());
    return lines.empty() ? json() : json::parse(lines.back());
  }
};

TEST_F(PublisherFixture, WritesOnceAtStartAndThenOnlyOnChange) {
  publisher.pass();
  publisher.pass();
  EXPECT_EQ(events.take().size(), 1u);
  vc::show(view, "Ready");
  vc::show(view, "Declined");
  vc::show(view, "Ready");  // undone before the next pass: published once as its end state
  publisher.pass();
  publisher.pass();
  auto lines = events.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::parse(lines[0])["status"], "Ready");
  // Only the contacts source changes here, not the view, and that alone is enough for a new event.
  contacts = json{{"install-b", "Bea"}};
  publisher.pass();
  EXPECT_EQ(last_state()["contacts"], contacts);
}

TEST_F(PublisherFixture, RingsWhileIncomingAndNotActive) {
  // The two flags are active, then incoming.
  vc::show(view, "Incoming call", false, true, "install-b");
  publisher.pass();
  EXPECT_EQ(alive, 1);
  publisher.pass();
  EXPECT_EQ(starts, 1) << "an already playing ring is kept";
  ring_error = "Ringer playback exited with exit status: 3";
  publisher.pass();
  EXPECT_EQ(last_state()["ring_error"], *ring_error);
  vc::show(view, "Connecting", true, false, "install-b");  // answered
  publisher.pass();
  EXPECT_EQ(alive, 0);
  // ring_error is still set in the fixture; the event shows null because the error is read from
  // the ring, which is gone.
  EXPECT_TRUE(last_state()["ring_error"].is_null());
}

TEST_F(PublisherFixture, AZeroVolumeRingsNothingButTriesAgainEachPass) {
  silent = true;
  vc::show(view, "Incoming call", false, true, "install-b");
  publisher.pass();
  publisher.pass();
  EXPECT_EQ(alive, 0);
  // A null ring leaves nothing to keep, so the second pass asks again. With a real ring, two
  // passes make one start.
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(last_state()["incoming"], true);
}

TEST_F(PublisherFixture, StopsTheRingWhenQuitting) {
  vc::show(view, "Incoming call", false, true, "install-b");
  publisher.pass();
  ASSERT_EQ(alive, 1);
  // The flag must be set before run(), because nothing else in this test would make it return.
  platform::set_quitting();
  publisher.run();  // QUITTING already set: no further pass, the ring is released
  EXPECT_EQ(alive, 0);
  // The flag is global and would reach later tests. The check above is an EXPECT, so this reset
  // runs even when it fails.
  platform::QUITTING = false;
}

}  // namespace
