#include "voice_call/media/sdp/writer.hpp"

#include <gtest/gtest.h>

#include "voice_call/media/sdp/reader.hpp"

namespace voice_call::sdp {
namespace {

AudioSession ours() {
  AudioSession a;
  a.ice_ufrag = "Xq3v";
  a.ice_pwd = "s1Vb8Lk2cQ0o9Zr7Wm4Yt6Hn";
  a.fingerprint = {"sha-256",
                   "6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:"
                   "58:D0:A1:2C:19:08"};
  a.setup = Setup::actpass;
  a.mid = "0";
  a.ssrc = 324478056;
  a.cname = "4f1c2a9d0b7e3c55";
  a.candidates = {"candidate:1 1 UDP 2015363327 192.0.2.10 50000 typ host",
                  "candidate:2 1 UDP 1679819007 203.0.113.7 61000 typ srflx raddr 192.0.2.10 rport 50000"};
  return a;
}

TEST(SdpWriter, WritesOneAudioSectionWithEveryCandidate) {
  const std::string expected =
      "v=0\r\n"
      "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
      "s=-\r\n"
      "t=0 0\r\n"
      "a=group:BUNDLE 0\r\n"
      "a=msid-semantic: WMS quorbit-r1e-stream\r\n"
      "m=audio 50000 UDP/TLS/RTP/SAVPF 111\r\n"
      "c=IN IP4 192.0.2.10\r\n"
      "a=rtcp:9 IN IP4 0.0.0.0\r\n"
      "a=ice-ufrag:Xq3v\r\n"
      "a=ice-pwd:s1Vb8Lk2cQ0o9Zr7Wm4Yt6Hn\r\n"
      "a=fingerprint:sha-256 6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:"
      "F0:A1:58:D0:A1:2C:19:08\r\n"
      "a=setup:actpass\r\n"
      "a=mid:0\r\n"
      "a=sendrecv\r\n"
      "a=rtcp-mux\r\n"
      "a=rtpmap:111 OPUS/48000/2\r\n"
      "a=ssrc:324478056 msid:quorbit-r1e-stream quorbit-r1e-track\r\n"
      "a=ssrc:324478056 cname:4f1c2a9d0b7e3c55\r\n"
      "a=msid:quorbit-r1e-stream quorbit-r1e-track\r\n"
      "a=candidate:1 1 UDP 2015363327 192.0.2.10 50000 typ host\r\n"
      "a=candidate:2 1 UDP 1679819007 203.0.113.7 61000 typ srflx raddr 192.0.2.10 rport 50000\r\n"
      "a=end-of-candidates\r\n";
  EXPECT_EQ(write(ours(), 4611731400430051336ull), expected);
}

TEST(SdpWriter, TakesPortAndAddressFromTheFirstCandidate) {
  const struct {
    const char* name;
    std::vector<std::string> candidates;
    const char* media, *connection;
  } cases[] = {
      {"none gathered", {}, "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", "c=IN IP4 0.0.0.0\r\n"},
      {"IPv6 first",
       {"candidate:3 1 udp 2122262783 2001:db8::5 40400 typ host generation 0",
        "candidate:1 1 UDP 2015363327 192.0.2.10 50000 typ host"},
       "m=audio 40400 UDP/TLS/RTP/SAVPF 111\r\n", "c=IN IP6 2001:db8::5\r\n"},
      {"a relay", {"candidate:9 1 udp 41885439 198.51.100.3 3478 typ relay raddr 0.0.0.0 rport 0"},
       "m=audio 3478 UDP/TLS/RTP/SAVPF 111\r\n", "c=IN IP4 198.51.100.3\r\n"},
      {"first one unreadable", {"candidate:1 1 UDP"}, "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n",
       "c=IN IP4 0.0.0.0\r\n"},
      // Port 0 would say the audio is refused.
      {"first one on port 0", {"candidate:1 1 UDP 2015363327 192.0.2.10 0 typ host"},
       "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", "c=IN IP4 0.0.0.0\r\n"},
      {"first one an mDNS name",
       {"candidate:1 1 udp 2122260223 9b3c1f0e-55aa-4c2e-8e61-0f2d7a9c4b13.local 54400 typ host"},
       "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", "c=IN IP4 0.0.0.0\r\n"},
      {"first one an address that is no address", {"candidate:1 1 UDP 1 generation 5000 typ host"},
       "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n", "c=IN IP4 0.0.0.0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = ours();
    local.candidates = c.candidates;
    const std::string text = write(local, 7);
    const auto at = text.find("m=audio");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at, text.find("a=rtcp:", at) - at), std::string(c.media) + c.connection);
    for (const auto& candidate : c.candidates)
      EXPECT_NE(text.find("\r\na=" + candidate + "\r\n"), std::string::npos) << candidate;
  }
}

TEST(SdpWriter, AnswersOtherMediaWithPortZeroInTheOffersOrder) {
  auto local = ours();
  local.mid = "1";
  local.payload_type = 109;
  const std::vector<Rejected> rejected = {
      {"2", "application", "UDP/DTLS/SCTP", "webrtc-datachannel", 2},
      {"0", "video", "UDP/TLS/RTP/SAVPF", "96 97", 0},
  };
  const std::string text = write(local, 7, rejected, 1);
  const auto video = text.find("m=video 0 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n");
  const auto audio = text.find("m=audio 50000 UDP/TLS/RTP/SAVPF 109\r\n");
  const auto data =
      text.find("m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\n");
  ASSERT_NE(video, std::string::npos) << text;
  ASSERT_NE(audio, std::string::npos) << text;
  ASSERT_NE(data, std::string::npos) << text;
  EXPECT_LT(video, audio);
  EXPECT_LT(audio, data);
  EXPECT_NE(text.find("a=group:BUNDLE 1\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=rtpmap:109 OPUS/48000/2\r\n"), std::string::npos);
  EXPECT_NE(text.find("a=mid:1\r\n"), std::string::npos);
}

TEST(SdpWriter, AnswersAnOfferWithoutMidsWithoutThem) {
  auto local = ours();
  local.mid.clear();
  const std::string text = write(local, 7);
  EXPECT_EQ(text.find("a=mid:"), std::string::npos) << text;
  EXPECT_EQ(text.find("a=group:"), std::string::npos) << text;
  auto back = read(text);
  ASSERT_TRUE(back) << back.message();
  EXPECT_EQ(back->audio.mid, "");
}

TEST(SdpWriter, ItsCnameIsFixedByTheSessionUnlessGiven) {
  auto local = ours();
  local.cname.clear();
  EXPECT_NE(write(local, 42).find("cname:" + call_cname(42) + "\r\n"), std::string::npos);
  EXPECT_EQ(call_cname(42), call_cname(42));
  EXPECT_NE(call_cname(42), call_cname(43));
  EXPECT_EQ(call_cname(42).size(), 16u);
}

TEST(SdpWriter, WhatItWritesReadsBackTheSame) {
  for (sdp::Setup setup : {sdp::Setup::actpass, sdp::Setup::active, sdp::Setup::passive}) {
    SCOPED_TRACE(std::string(setup_name(setup)));
    auto local = ours();
    local.setup = setup;
    auto read_back = read(write(local, 99));
    ASSERT_TRUE(read_back) << read_back.message();
    const AudioSession& a = read_back->audio;
    EXPECT_EQ(a.ice_ufrag, local.ice_ufrag);
    EXPECT_EQ(a.ice_pwd, local.ice_pwd);
    EXPECT_EQ(a.fingerprint, local.fingerprint);
    EXPECT_EQ(a.setup, setup);
    EXPECT_EQ(a.mid, local.mid);
    EXPECT_EQ(a.payload_type, 111u);
    EXPECT_EQ(a.ssrc, local.ssrc);
    EXPECT_EQ(a.cname, local.cname);
    EXPECT_EQ(a.candidates, local.candidates);
    EXPECT_FALSE(a.ice_lite);
    EXPECT_EQ(a.transport_cc_extension, 0u);
    EXPECT_EQ(read_back->audio_index, 0u);
    EXPECT_TRUE(read_back->others.empty());
  }
}

}  // namespace
}  // namespace voice_call::sdp
