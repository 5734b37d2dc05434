// Our transport against the openssl tool's own DTLS server and client over
// UDP on loopback: a peer configured apart from ours, whose exported keying
// material it prints, so that both sides' SRTP keys can be compared.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "support/temp_dir.hpp"
#include "voice_call/media/dtls/srtp_session.hpp"
#include "voice_call/media/dtls/transport.hpp"
#include "wire.hpp"

namespace voice_call::dtls {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::Bytes;

constexpr const char* openssl = "/usr/bin/openssl";

struct ToolCertificate {
  std::string cert, key;
  sdp::Fingerprint fingerprint;
};

// `key`: "ec" (P-256, as browsers make) or "rsa" (2048 bits, as GStreamer makes).
ToolCertificate make_tool_certificate(const test_support::TempDir& dir, const std::string& key) {
  ToolCertificate made{(dir / (key + ".pem")).string(), (dir / (key + ".key")).string(), {}};
  std::vector<std::string> argv{openssl, "req", "-x509", "-nodes", "-subj", "/CN=peer", "-days", "2",
                                "-keyout", made.key, "-out", made.cert};
  if (key == "ec") {
    argv.insert(argv.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
  } else {
    argv.insert(argv.end(), {"-newkey", "rsa:2048"});
  }
  auto req = platform::run_captured(argv);
  EXPECT_TRUE(req && req->status.success()) << (req ? std::string(req->err.view()) : req.message());
  auto print = platform::run_captured({openssl, "x509", "-in", made.cert, "-noout", "-fingerprint", "-sha256"});
  EXPECT_TRUE(print && print->status.success());
  std::smatch m;
  const std::string text(print ? print->out.view() : "");
  EXPECT_TRUE(std::regex_search(text, m, std::regex("Fingerprint=([0-9A-F:]+)"))) << text;
  made.fingerprint = {"sha-256", m.size() > 1 ? m[1].str() : ""};
  return made;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

platform::UniqueFd udp_socket(std::uint16_t port = 0) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const sockaddr_in a = loopback(port);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

std::uint16_t free_port() {
  auto probe = udp_socket();
  return port_of(probe.get());
}

// Hands datagrams between the socket and the transport, fires its timers;
// gives back the sizes of the datagrams received.
std::vector<std::size_t> drive(Transport& transport, int fd, bool connect_to_first_sender) {
  std::vector<std::size_t> received;
  const auto end = Clock::now() + 15s;
  bool connected = !connect_to_first_sender;
  while (transport.state() == State::connecting && Clock::now() < end) {
    auto wait = 100ms;
    if (auto due = transport.next_timeout()) {
      wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()), 0ms, 100ms);
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) > 0) {
      std::uint8_t buffer[2048];
      sockaddr_in from{};
      socklen_t n = sizeof from;
      const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got > 0) {
        if (!connected) {
          ::connect(fd, reinterpret_cast<const sockaddr*>(&from), n);
          connected = true;
        }
        received.push_back(static_cast<std::size_t>(got));
        transport.receive({buffer, static_cast<std::size_t>(got)});
      }
    }
    if (auto due = transport.next_timeout(); due && *due <= Clock::now()) transport.handle_timeout();
  }
  return received;
}

// Reads the tool's output until it has printed its keying material.
std::string read_until_keying_material(platform::Child& tool) {
  std::string text;
  const auto end = Clock::now() + 10s;
  const std::regex done("Keying material: [0-9A-F]+\\s");
  while (!std::regex_search(text, done) && Clock::now() < end) {
    pollfd p{tool.output().get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(tool.output().get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

Bytes hex_bytes(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(DtlsWithOpenSslTool, NegotiatesTheToolsProfileAndDerivesItsKeys) {
  struct Case {
    Role ours;
    const char* tool_profiles;
    SrtpProfile expected;
    const char* key = "ec";
    const char* mtu = nullptr;  // the tool's; small, so that its flights come in pieces
  };
  const Case cases[] = {
      {Role::client, "SRTP_AES128_CM_SHA1_80", SrtpProfile::aes128_cm_sha1_80},
      {Role::client, "SRTP_AEAD_AES_128_GCM", SrtpProfile::aead_aes_128_gcm},
      {Role::server, "SRTP_AES128_CM_SHA1_80", SrtpProfile::aes128_cm_sha1_80},
      {Role::server, "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80", SrtpProfile::aead_aes_128_gcm},
      {Role::client, "SRTP_AES128_CM_SHA1_80", SrtpProfile::aes128_cm_sha1_80, "rsa", "500"},
      {Role::server, "SRTP_AES128_CM_SHA1_80", SrtpProfile::aes128_cm_sha1_80, "rsa", "500"},
  };
  test_support::TempDir dir;
  const ToolCertificate ec = make_tool_certificate(dir, "ec");
  const ToolCertificate rsa = make_tool_certificate(dir, "rsa");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(role_name(c.ours)) + " " + c.tool_profiles + " " + c.key);
    const ToolCertificate& peer = std::string(c.key) == "ec" ? ec : rsa;
    const auto lengths = key_lengths(c.expected);
    const std::string length = std::to_string(2 * (lengths.key + lengths.salt));
    std::vector<std::string> argv;
    platform::UniqueFd fd;
    if (c.ours == Role::client) {
      const std::uint16_t port = free_port();
      argv = {openssl, "s_server", "-dtls1_2", "-accept", "127.0.0.1:" + std::to_string(port),
              "-naccept", "1", "-verify", "1", "-cert", peer.cert, "-key", peer.key};
      fd = udp_socket();
      const sockaddr_in to = loopback(port);
      ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    } else {
      fd = udp_socket();
      argv = {openssl, "s_client", "-dtls1_2", "-connect", "127.0.0.1:" + std::to_string(port_of(fd.get())),
              "-cert", peer.cert, "-key", peer.key};
    }
    argv.insert(argv.end(), {"-use_srtp", c.tool_profiles, "-keymatexport", "EXTRACTOR-dtls_srtp",
                             "-keymatexportlen", length});
    if (c.mtu) argv.insert(argv.end(), {"-mtu", c.mtu});
    // Its input stays open and empty: the tool would end on end of input.
    auto tool = platform::Child::spawn(argv, platform::Stream::pipe, platform::Stream::pipe,
                                       platform::Stream::null);
    ASSERT_TRUE(tool) << tool.message();

    auto made = Transport::create(test::certificate_a(), c.ours, peer.fingerprint,
                                  [&](std::span<const std::uint8_t> d) { (void)::send(fd.get(), d.data(), d.size(), 0); });
    ASSERT_TRUE(made) << made.message();
    Transport& ours = **made;
    ours.start();
    const auto received = drive(ours, fd.get(), c.ours == Role::server);
    ASSERT_EQ(state_name(ours.state()), "connected") << ours.failure();
    if (c.mtu) {
      // An RSA certificate alone fills a datagram of this size: its flight
      // came in pieces, which ours put together again.
      EXPECT_GE(received.size(), 4u);
      EXPECT_LE(*std::max_element(received.begin(), received.end()), std::stoul(c.mtu));
    }
    EXPECT_TRUE(ours.remote_certificate_verified());
    ASSERT_TRUE(ours.srtp_profile());
    EXPECT_EQ(srtp_profile_name(*ours.srtp_profile()), srtp_profile_name(c.expected));

    const std::string printed = read_until_keying_material(*tool);
    EXPECT_NE(printed.find(std::string("SRTP Extension negotiated, profile=") +
                           std::string(srtp_profile_name(c.expected))),
              std::string::npos)
        << printed;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(printed, m, std::regex("Keying material: ([0-9A-F]+)"))) << printed;
    const Bytes material = hex_bytes(m[1].str());
    // The tool's side of the call, keyed from what it exported.
    const Role theirs = c.ours == Role::client ? Role::server : Role::client;
    auto their_keys = split_keying_material(material, c.expected, theirs);
    ASSERT_TRUE(their_keys);
    auto tool_srtp = SrtpSession::create(*their_keys);
    auto our_srtp = ours.make_srtp();
    ASSERT_TRUE(tool_srtp && our_srtp);
    Bytes packet{0x80, 111, 0, 1, 0, 0, 0, 0, 0x13, 0x57, 0x24, 0x68, 1, 2, 3, 4, 5};
    const Bytes plain = packet;
    ASSERT_TRUE((*our_srtp)->protect_rtp(packet));
    auto status = (*tool_srtp)->unprotect_rtp(packet);
    EXPECT_TRUE(status) << status.message();
    EXPECT_EQ(packet, plain);
    ASSERT_TRUE((*tool_srtp)->protect_rtp(packet));
    status = (*our_srtp)->unprotect_rtp(packet);
    EXPECT_TRUE(status) << status.message();
    EXPECT_EQ(packet, plain);
    ours.close();
    tool->kill();
  }
}

// An OpenSSL peer that prefers a CBC suite would, with encrypt-then-MAC,
// turn one record with a bad MAC into a fatal alert: anyone able to send from
// its address could end the call with a single datagram. Ours offers only
// AEAD suites, whose forged records are dropped, and the call goes on.
TEST(DtlsWithOpenSslTool, AForgedRecordAfterTheHandshakeIsDroppedEvenWhenThePeerPrefersCbc) {
  test_support::TempDir dir;
  const ToolCertificate peer = make_tool_certificate(dir, "ec");
  const std::uint16_t port = free_port();
  auto tool = platform::Child::spawn(
      {openssl, "s_server", "-dtls1_2", "-accept", "127.0.0.1:" + std::to_string(port), "-naccept",
       "1", "-verify", "1", "-cert", peer.cert, "-key", peer.key, "-use_srtp",
       "SRTP_AES128_CM_SHA1_80", "-serverpref", "-cipher",
       "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-GCM-SHA256"},
      platform::Stream::pipe, platform::Stream::pipe, platform::Stream::null);
  ASSERT_TRUE(tool) << tool.message();
  auto fd = udp_socket();
  const sockaddr_in to = loopback(port);
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  auto made = Transport::create(test::certificate_a(), Role::client, peer.fingerprint,
                                [&](std::span<const std::uint8_t> d) { (void)::send(fd.get(), d.data(), d.size(), 0); });
  ASSERT_TRUE(made) << made.message();
  Transport& ours = **made;
  ours.start();
  drive(ours, fd.get(), false);
  ASSERT_EQ(state_name(ours.state()), "connected") << ours.failure();

  // Application data of the current epoch, a sequence number not yet seen,
  // and 64 bytes that no key sealed.
  Bytes forged{23, 0xfe, 0xfd, 0, 1, 0, 0, 0, 0, 1, 0, 0, 64};
  for (int i = 0; i < 64; ++i) forged.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  ours.receive(forged);
  EXPECT_EQ(state_name(ours.state()), "connected") << ours.failure();
  ours.close();
  tool->kill();
}

}  // namespace
}  // namespace voice_call::dtls
