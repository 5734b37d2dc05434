// Calls between our peer connection and headless Chromium, each side making
// the offer in turn: both must connect, and each must hear the other's tone.
// Chromium's microphone plays a tone from a file; ours is the send task fed
// with a tone; what Chromium hears its page measures with WebAudio.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <vector>

#include "headless_chromium.hpp"
#include "linux/voice_call_media/media_fixtures.hpp"
#include "linux/voice_call_media/peer_harness.hpp"
#include "page_server/page_server.hpp"
#include "support/backend_process.hpp"
#include "support/stun_server.hpp"
#include "support/wav_file.hpp"

namespace voice_call {
namespace {

using namespace std::chrono_literals;
using media_test::eventually;
using media_test::TestPeer;

constexpr double browser_hz = 1000;  // what Chromium's microphone plays
constexpr double our_hz = 660;       // what our send task sends
// Three seconds of 20 ms packets.
constexpr double enough_packets = 150;
// Each side's tone must come out within a few of its analyser's bins (10 Hz
// for ours, about 3 Hz for the page's 16384-point FFT at 48 kHz).
constexpr double tone_tolerance_hz = 10;
// The page's analyser puts our half-scale tone near -20 dB and silence below
// -140 dB; the loudest bin of silence must never pass for the tone.
constexpr double loud_db = -50;

struct Direction {
  const char* name;
  bool browser_offers;
};
void PrintTo(const Direction& direction, std::ostream* out) { *out << direction.name; }

// A number inside the page's report, or -1 when it has none there.
double number_at(const platform::json& report, const char* pointer) {
  const platform::json::json_pointer at(pointer);
  if (!report.is_object() || !report.contains(at) || !report.at(at).is_number()) return -1;
  return report.at(at).get<double>();
}

std::string text_at(const platform::json& report, const char* pointer) {
  const platform::json::json_pointer at(pointer);
  if (!report.is_object() || !report.contains(at) || !report.at(at).is_string()) return "";
  return report.at(at).get<std::string>();
}

// Our side of a description exchange: sets `ours` as the local description
// and gives back the complete one, candidates included, once gathering ended.
asio::awaitable<platform::Result<SessionDescription>> gathered(TestPeer& peer,
                                                               SessionDescription ours) {
  if (auto set = co_await peer.connection->set_local_description(ours); !set) co_return set.error();
  if (co_await peer.handler.wait_gathering(15s) != GatheringOutcome::complete)
    co_return platform::error("gathering did not complete");
  auto full = peer.connection->local_description();
  if (!full) co_return platform::error("no local description");
  co_return *full;
}

asio::awaitable<platform::Result<SessionDescription>> answer(TestPeer& peer,
                                                             SessionDescription offer) {
  if (auto set = co_await peer.connection->set_remote_description(offer); !set) co_return set.error();
  auto answer = co_await peer.connection->create_answer();
  if (!answer) co_return answer.error();
  co_return co_await gathered(peer, *answer);
}

asio::awaitable<platform::Result<SessionDescription>> offer(TestPeer& peer) {
  auto offer = co_await peer.connection->create_offer();
  if (!offer) co_return offer.error();
  co_return co_await gathered(peer, *offer);
}

class BrowserCallTest : public testing::TestWithParam<Direction> {
 protected:
  void SetUp() override {
    program_ = browser_test::HeadlessChromium::find();
    ASSERT_TRUE(program_) << "no chromium on PATH (scripts/install-deps.sh installs it); "
                             "QUORBIT_CHROMIUM may name another";
    // Two seconds, a whole number of periods, so that the looped file has no seam.
    const auto samples = media_test::tone(browser_hz, 0.5f, 96000);
    std::vector<std::int16_t> pcm(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
      pcm[i] = static_cast<std::int16_t>(std::lround(samples[i] * 32767));
    ASSERT_TRUE(test_support::write_wav(microphone_, pcm));
  }

  // Starts Chromium and trades whole descriptions with it, the test's
  // direction's side offering; `alter` changes Chromium's before we read it.
  void call_browser(const std::function<void(SessionDescription&)>& alter = nullptr) {
    const bool browser_offers = GetParam().browser_offers;
    browser_.emplace(*program_, page_.url(browser_offers ? "offer" : "answer"), microphone_);
    if (!browser_offers) {
      auto ours = runtime_.block_on(offer(ours_));
      ASSERT_TRUE(ours) << ours.message();
      ours_.sent = *ours;
      page_.hand_to_browser(*ours);
    }
    auto theirs = page_.browser_description(30s);
    ASSERT_TRUE(theirs) << theirs.message() << seen();
    ASSERT_EQ(theirs->type, browser_offers ? "offer" : "answer");
    from_browser_ = *theirs;
    if (alter) alter(*theirs);
    if (browser_offers) {
      auto ours = runtime_.block_on(answer(ours_, *theirs));
      ASSERT_TRUE(ours) << ours.message() << "\nChromium's offer:\n" << theirs->sdp;
      ours_.sent = *ours;
      page_.hand_to_browser(*ours);
    } else {
      auto set = runtime_.block_on(ours_.connection->set_remote_description(*theirs));
      ASSERT_TRUE(set) << set.message() << "\nChromium's answer:\n" << theirs->sdp;
    }
  }

  std::string seen() const {
    return "\nThe page last reported: " + platform::to_text(page_.report()) +
           "\nChromium's log ends with:\n" + (browser_ ? browser_->log_tail() : "");
  }
  std::string descriptions() const {
    return "Chromium's " + from_browser_.type + ":\n" + from_browser_.sdp + "\nOurs:\n" +
           ours_.sent.sdp;
  }

  test_support::StunServer stun_;
  platform::Runtime runtime_{2};
  test_support::TempDir dir_;
  std::filesystem::path microphone_ = dir_ / "tone.wav";
  browser_test::PageServer page_{test_support::tests_source_dir() /
                                 "linux/voice_call_media/browser/call_page.html"};
  TestPeer ours_{runtime_, make_configuration(stun_.host(), stun_.port())};
  std::optional<std::filesystem::path> program_;
  SessionDescription from_browser_;
  std::optional<browser_test::HeadlessChromium> browser_;
};

TEST_P(BrowserCallTest, ConnectsAndEachSideHearsTheOther) {
  const Direction& direction = GetParam();
  ASSERT_NO_FATAL_FAILURE(call_browser());
  SCOPED_TRACE(descriptions());

  ASSERT_TRUE(eventually(
      [&] {
        return ours_.handler.state() == PeerState::Connected &&
               text_at(page_.report(), "/connectionState") == "connected";
      },
      30s))
      << "our state " << state_name(ours_.handler.state()) << seen();
  auto verified = ours_.connection->verify_remote_certificate();
  ASSERT_TRUE(verified) << verified.message();

  media_test::MediaSide media(runtime_, ours_, our_hz);
  media.listen();
  ASSERT_TRUE(eventually(
      [&] {
        const auto report = page_.report();
        return media.counts().received >= enough_packets &&
               number_at(report, "/inbound/packetsReceived") >= enough_packets &&
               number_at(report, "/outbound/packetsSent") >= enough_packets;
      },
      30s))
      << "we decoded " << media.counts().received << seen();

  {
    SCOPED_TRACE("we hear Chromium");
    const Counts counts = media.counts();
    EXPECT_GE(counts.decoded_samples, counts.received * 960);
    EXPECT_GT(counts.nonzero_samples, counts.decoded_samples / 2);
    // Skip the first half second, where the decoder settles.
    auto heard = media.heard(24000);
    ASSERT_GE(heard.size(), 48000u);
    heard.resize(48000);
    EXPECT_NEAR(media_test::dominant_frequency(heard), browser_hz, tone_tolerance_hz);
    EXPECT_GT(media_test::magnitude_at(heard, browser_hz), 0.05);
    EXPECT_GE(counts.sent, enough_packets);
  }
  {
    SCOPED_TRACE("Chromium hears us");
    // The analyser may still have held silence when the packet counts were
    // reached: wait for a report in which the tone is there.
    const bool tone_heard = eventually(
        [&] {
          const auto report = page_.report();
          return std::fabs(number_at(report, "/heard/hz") - our_hz) <= tone_tolerance_hz &&
                 number_at(report, "/heard/db") > loud_db;
        },
        10s);
    const auto report = page_.report();
    EXPECT_TRUE(tone_heard) << seen();
    // Its level is a linear 0-1 of the loudest recent sample; our tone peaks at 0.5.
    EXPECT_GT(number_at(report, "/inbound/audioLevel"), 0.1) << seen();
    EXPECT_GT(number_at(report, "/inbound/totalAudioEnergy"), 0.1) << seen();
    // Opus on payload type 111 both ways, however either side spells it.
    for (const char* codec : {"/inbound/codec", "/outbound/codec"}) {
      std::string name = text_at(report, codec);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      EXPECT_EQ(name, "audio/opus/111") << codec;
    }
    EXPECT_EQ(text_at(report, "/connectionState"), "connected");
    EXPECT_EQ(text_at(report, "/transport/dtlsState"), "connected");
    EXPECT_EQ(report.value("errors", platform::json::array()), platform::json::array()) << seen();
    // What the other media path must agree with, in the test's output.
    std::cout << direction.name << ": Chromium sends " << text_at(report, "/outbound/codec")
              << ", receives " << text_at(report, "/inbound/codec") << "; DTLS "
              << text_at(report, "/transport/tlsVersion") << " "
              << text_at(report, "/transport/dtlsCipher") << " as "
              << text_at(report, "/transport/dtlsRole") << ", SRTP "
              << text_at(report, "/transport/srtpCipher") << "; pair "
              << text_at(report, "/transport/local") << " -> "
              << text_at(report, "/transport/remote") << std::endl;
  }
  EXPECT_TRUE(media.errors().empty());
  EXPECT_TRUE(browser_->running()) << seen();
  const auto processes = browser_test::find_processes(browser_->mark());
  EXPECT_GT(processes.renderers, 0);
  // As anyone but root, Chromium runs the page inside its own sandbox.
  if (::geteuid() != 0) {
    EXPECT_EQ(processes.sandboxed_renderers, processes.renderers);
  }

  const std::string mark = browser_->mark();
  browser_.reset();
  EXPECT_TRUE(eventually([&] { return browser_test::find_processes(mark).alive == 0; }, 10s))
      << browser_test::find_processes(mark).alive << " of the browser's "
      << processes.alive << " processes outlived it";
}

// Whoever completes the handshake must hold the certificate that Chromium's
// description names; here the description names another one.
TEST_P(BrowserCallTest, RefusesABrowserWhoseCertificateIsNotTheOneItsDescriptionNames) {
  ASSERT_NO_FATAL_FAILURE(call_browser([](SessionDescription& theirs) {
    const std::string field = "a=fingerprint:sha-256 ";
    const auto at = theirs.sdp.find(field);
    ASSERT_NE(at, std::string::npos) << theirs.sdp;
    char& digit = theirs.sdp[at + field.size()];
    digit = digit == '0' ? '1' : '0';
  }));
  SCOPED_TRACE(descriptions());
  // The handshake may be refused (the connection fails or never completes),
  // or complete, and then the check must refuse the certificate.
  eventually([&] {
    const auto state = ours_.handler.state();
    return state == PeerState::Connected || state == PeerState::Failed ||
           state == PeerState::Closed;
  },
             30s);
  if (ours_.handler.state() == PeerState::Connected) {
    auto verified = ours_.connection->verify_remote_certificate();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(),
              "The other device's security certificate does not match its call description");
  }
}

INSTANTIATE_TEST_SUITE_P(BothWays, BrowserCallTest,
                         testing::Values(Direction{"ChromiumOffers", true},
                                         Direction{"WeOffer", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace voice_call
