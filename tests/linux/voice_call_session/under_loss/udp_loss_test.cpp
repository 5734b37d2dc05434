// The loss this executable's tests run under is really there: without it a
// call test "under loss" would pass having tested nothing of the kind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <set>

#include "platform/unique_fd.hpp"

namespace {

platform::UniqueFd bound_udp_socket(sockaddr_in& address) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  address = {};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, "192.0.2.1", &address.sin_addr);
  socklen_t length = sizeof address;
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return platform::UniqueFd();
  return fd;
}

TEST(SandboxUnderLoss, DropsAShareOfUdpPacketsWithoutTellingTheSender) {
  sockaddr_in from{}, to{};
  auto sender = bound_udp_socket(from);
  auto receiver = bound_udp_socket(to);
  ASSERT_TRUE(sender.valid() && receiver.valid()) << "no 192.0.2.1: run inside in-netns.sh";

  constexpr std::uint32_t sent = 4000;
  std::set<std::uint32_t> received;
  int send_errors = 0;
  auto drain = [&](int wait_ms) {
    for (;;) {
      pollfd ready{receiver.get(), POLLIN, 0};
      if (::poll(&ready, 1, wait_ms) != 1) return;
      std::uint32_t number = 0;
      while (::recv(receiver.get(), &number, sizeof number, 0) == sizeof number) received.insert(number);
    }
  };
  for (std::uint32_t i = 0; i < sent; ++i) {
    if (::sendto(sender.get(), &i, sizeof i, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
        sizeof i)
      ++send_errors;
    drain(0);  // keep the receive buffer from overflowing, which would look like loss
  }
  drain(1000);  // until a whole second passes without a packet

  // Real loss is silent; a drop on the way out would fail sendto with EPERM.
  EXPECT_EQ(send_errors, 0);
  // 10 % of 4000 is 400 (one standard deviation: 19); the bounds only tell
  // "some loss" from "none" and from "nearly all".
  const auto lost = sent - received.size();
  EXPECT_GT(lost, 200u) << "received " << received.size() << " of " << sent;
  EXPECT_LT(lost, 800u) << "received " << received.size() << " of " << sent;
}

}  // namespace
