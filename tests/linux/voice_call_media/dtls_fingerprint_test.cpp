// The check of a peer's DTLS certificate against its description's
// fingerprint, on a certificate made with openssl and its digest as openssl
// prints it.
#include <gtest/gtest.h>

#include "voice_call/media/dtls_fingerprint.hpp"

namespace voice_call {
namespace {

// These literals join into one PEM text. The digest below belongs to exactly this certificate, and
// a later test damages it at a fixed index, so replacing it means changing the digest and checking
// that index again.
constexpr const char* pem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBcjCCARmgAwIBAgIUJdrWJKwvYqa3RM94zlKAy/wlan0wCgYIKoZIzj0EAwIw\n"
    "DzENMAsGA1UEAwwEdGVzdDAeFw0yNjEyMTUxNTUxMjRaFw0zNjEyMTIxNTUxMjRa\n"
    "MA8xDTALBgNVBAMMBHRlc3QwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAARpVo2v\n"
    "GlvlOoWM9GZwQS+O2uFR0NvRSswTvFUJmmaSzmjt+sy6caqq9qIjwD9OltYWrIj2\n"
    "aj1SdYlpJRmsHENSo1MwUTAdBgNVHQ4EFgQUhUYjEghTsY1CXgfRF7PyokDILdkw\n"
    "HwYDVR0jBBgwFoAUhUYjEghTsY1CXgfRF7PyokDILdkwDwYDVR0TAQH/BAUwAwEB\n"
    "/zAKBggqhkjOPQQDAgNHADBEAiAxu0/9xRD/HApg/BfTvxSqoP2x9AcobNI4bdyF\n"
    "+ELc3gIgQHc7sgAH2gR3sua87++9bCLPxDarAmRP4ylxfX8uQG4=\n"
    "-----END CERTIFICATE-----\n";
constexpr const char* digest =
    "A1:A2:F4:53:0A:1A:E3:CB:BF:B5:6F:BC:6F:EB:DB:14:EA:80:39:80:62:56:C0:E2:02:17:2A:B3:50:9F:20:7C";

// The session line goes before the m= line and the media line after it, which is what puts a
// fingerprint at one level or the other. An empty argument leaves that level without one.
std::string sdp_with(const std::string& session_line, const std::string& media_line) {
  return "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n" + session_line +
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n" + media_line +
         "a=rtpmap:111 OPUS/48000/2\r\n";
}

TEST(DtlsFingerprint, IsReadFromTheDescriptionAtEitherLevel) {
  const std::string line = std::string("a=fingerprint:SHA-256 ") + digest + "\r\n";
  const std::string want = "sha-256 " + std::string(digest);
  auto lowered = want;
  for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(sdp_fingerprint(sdp_with(line, "")), lowered);
  EXPECT_EQ(sdp_fingerprint(sdp_with("", line)), lowered);
  EXPECT_EQ(sdp_fingerprint(sdp_with(line, line)), lowered);
  EXPECT_EQ(sdp_fingerprint(sdp_with("", "")), std::nullopt);
  // Two different ones: no single identity to hold the peer to.
  EXPECT_EQ(sdp_fingerprint(sdp_with(line, "a=fingerprint:sha-256 00:11\r\n")), std::nullopt);
}

TEST(DtlsFingerprint, OnlyTheCertificateWithThatDigestMatches) {
  std::string fingerprint = "sha-256 " + std::string(digest);
  EXPECT_TRUE(certificate_matches(pem, fingerprint));
  std::string flipped = fingerprint;
  // Index 8 is the first hex digit after the eight characters of "sha-256 ": A1 becomes 01, so a
  // single digit differs and the length stays right.
  flipped[8] = flipped[8] == '0' ? '1' : '0';
  EXPECT_FALSE(certificate_matches(pem, flipped));
  EXPECT_FALSE(certificate_matches(pem, "sha-1 " + std::string(digest)));
  EXPECT_FALSE(certificate_matches("not a certificate", fingerprint));
  std::string damaged = pem;
  // Index 100 lies in the second base64 line, past the 28 characters of the BEGIN line and 65 of
  // the first, so the PEM framing stays whole and only the encoded data changes.
  damaged[100] = damaged[100] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(certificate_matches(damaged, fingerprint));
}

}  // namespace
}  // namespace voice_call
