#include "voice_call/media/stack_warmup.hpp"

#include <gtest/gtest.h>

#include "peer_harness.hpp"
#include "support/stun_server.hpp"
#include "voice_call/media/sdp/reader.hpp"

namespace voice_call {
namespace {

// The warm-up is worth its thread only if what it makes is what calls use:
// the certificate of every later offer and answer of the process.
TEST(StackWarmup, MakesTheCertificateThatTheProcessesConnectionsPresent) {
  auto warmup = StackWarmup::start();
  const auto certificate = warmup.wait();
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(certificate->fingerprint().algorithm, "sha-256");

  test_support::StunServer stun;
  platform::Runtime runtime{2};
  const PeerConfiguration config = make_configuration(stun.host(), stun.port());
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    media_test::TestPeer caller(runtime, config), callee(runtime, config);
    auto negotiated = runtime.block_on(media_test::negotiate(caller, callee));
    ASSERT_TRUE(negotiated) << negotiated.message();
    for (const media_test::TestPeer* peer : {&caller, &callee}) {
      auto read = sdp::read(peer->sent.sdp);
      ASSERT_TRUE(read) << read.message() << "\n" << peer->sent.sdp;
      EXPECT_EQ(read->audio.fingerprint, certificate->fingerprint());
    }
  }
}

TEST(StackWarmup, AWarmupNobodyWaitsForEndsWithItsOwner) {
  { auto warmup = StackWarmup::start(); }
  // The thread has been joined: a second one starts and finishes as well,
  // with the process's one certificate.
  auto again = StackWarmup::start();
  auto certificate = again.wait();
  ASSERT_NE(certificate, nullptr);
  auto process = process_certificate();
  ASSERT_TRUE(process);
  EXPECT_EQ(certificate, *process);
}

}  // namespace
}  // namespace voice_call
