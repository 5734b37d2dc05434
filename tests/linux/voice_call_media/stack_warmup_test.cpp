#include "voice_call/media/stack_warmup.hpp"

#include <gtest/gtest.h>

#include "peer_harness.hpp"
#include "support/stun_server.hpp"
#include "voice_call/media/dtls_fingerprint.hpp"

namespace voice_call {
namespace {

// The warm-up is worth its thread only if what it makes is what calls use:
// the certificate of every later offer and answer of the process.
TEST(StackWarmup, MakesTheCertificateThatTheProcessesConnectionsPresent) {
  auto warmup = StackWarmup::start();
  const std::string certificate = warmup.wait();
  ASSERT_NE(certificate.find("-----BEGIN CERTIFICATE-----"), std::string::npos) << certificate;

  test_support::StunServer stun;
  platform::Runtime runtime{2};
  const PeerConfiguration config = make_configuration(stun.host(), stun.port());
  for (int call = 1; call <= 2; ++call) {
    SCOPED_TRACE("call " + std::to_string(call));
    media_test::TestPeer caller(runtime, config), callee(runtime, config);
    auto negotiated = runtime.block_on(media_test::negotiate(caller, callee));
    ASSERT_TRUE(negotiated) << negotiated.message();
    for (const media_test::TestPeer* peer : {&caller, &callee}) {
      auto fingerprint = sdp_fingerprint(peer->sent.sdp);
      ASSERT_TRUE(fingerprint) << peer->sent.sdp;
      EXPECT_TRUE(certificate_matches(certificate, *fingerprint)) << *fingerprint;
    }
  }
}

TEST(StackWarmup, AWarmupNobodyWaitsForEndsWithItsOwner) {
  { auto warmup = StackWarmup::start(); }
  // The thread has been joined: a second one starts and finishes as well.
  auto again = StackWarmup::start();
  EXPECT_FALSE(again.wait().empty());
}

}  // namespace
}  // namespace voice_call
