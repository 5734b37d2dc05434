#include "voice_call/media/turn_servers.hpp"

#include <gtest/gtest.h>

namespace {

using voice_call::parse_turn_servers;
using voice_call::TurnServer;
using voice_call::TurnTransport;

struct Good {
  const char* uri;
  TurnServer expected;
};

TEST(TurnServers, ReadsEachFormOfRelay) {
  const Good cases[] = {
      {"turn://ann:secret@203.0.113.10:3478?transport=udp",
       {"203.0.113.10", 3478, TurnTransport::udp, "ann", "secret"}},
      {"turn://ann:secret@203.0.113.10:443?transport=tcp",
       {"203.0.113.10", 443, TurnTransport::tcp, "ann", "secret"}},
      {"turns://ann:secret@relay.example.org:5349",
       {"relay.example.org", 5349, TurnTransport::tls, "ann", "secret"}},
      {"turns://ann:secret@relay.example.org:443?transport=tcp",
       {"relay.example.org", 443, TurnTransport::tls, "ann", "secret"}},
      // Without a transport, UDP; without a port, the protocol's own.
      {"turn://ann:secret@relay.example.org", {"relay.example.org", 3478, TurnTransport::udp, "ann", "secret"}},
      {"turns://ann:secret@relay.example.org", {"relay.example.org", 5349, TurnTransport::tls, "ann", "secret"}},
      {"turn://ann:secret@[2001:db8::1]:3478?transport=udp",
       {"2001:db8::1", 3478, TurnTransport::udp, "ann", "secret"}},
      {"turns://ann:secret@[2001:db8::10]", {"2001:db8::10", 5349, TurnTransport::tls, "ann", "secret"}},
      // Percent-encoded user and password; a raw '@' in the password too.
      {"turn://ann%40home:p%3As%20%25w%2Fd@203.0.113.10:3478",
       {"203.0.113.10", 3478, TurnTransport::udp, "ann@home", "p:s %w/d"}},
      {"turn://ann:p@ss:w@203.0.113.10:3478", {"203.0.113.10", 3478, TurnTransport::udp, "ann", "p@ss:w"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto parsed = parse_turn_servers(c.uri);
    ASSERT_TRUE(parsed.ok()) << parsed.message();
    ASSERT_EQ(parsed->size(), 1u);
    const TurnServer& got = parsed->front();
    EXPECT_EQ(got.host, c.expected.host);
    EXPECT_EQ(got.port, c.expected.port);
    EXPECT_EQ(got.transport, c.expected.transport);
    EXPECT_EQ(got.username, c.expected.username);
    EXPECT_EQ(got.password, c.expected.password);
    // Written back as a URI, the same relay comes out again.
    auto again = parse_turn_servers(voice_call::turn_uri(got));
    ASSERT_TRUE(again.ok()) << again.message();
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ(again->front().host, got.host);
    EXPECT_EQ(again->front().port, got.port);
    EXPECT_EQ(again->front().transport, got.transport);
    EXPECT_EQ(again->front().username, got.username);
    EXPECT_EQ(again->front().password, got.password);
  }
}

TEST(TurnServers, AListKeepsItsOrderAndAnEmptyOneHasNoRelay) {
  auto parsed = parse_turn_servers(
      "  turn://a:1@203.0.113.10:3478?transport=udp\tturn://b:2@203.0.113.10:3478?transport=tcp\n"
      "turns://c:3@203.0.113.10:5349 ");
  ASSERT_TRUE(parsed.ok()) << parsed.message();
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0].transport, TurnTransport::udp);
  EXPECT_EQ((*parsed)[1].transport, TurnTransport::tcp);
  EXPECT_EQ((*parsed)[2].transport, TurnTransport::tls);
  EXPECT_EQ((*parsed)[2].username, "c");

  for (const char* empty : {"", "   ", "\t\n"}) {
    auto none = parse_turn_servers(empty);
    ASSERT_TRUE(none.ok()) << none.message();
    EXPECT_TRUE(none->empty());
  }
}

struct Bad {
  const char* list;
  const char* message;
};

TEST(TurnServers, ABadEntryIsNamedByItsPlaceAndNeverShowsItsPassword) {
  const Bad cases[] = {
      {"stun://u:hunter2@203.0.113.10:3478", "TURN server 1 of the list does not start with turn:// or turns://."},
      {"TURN://u:hunter2@203.0.113.10", "TURN server 1 of the list does not start with turn:// or turns://."},
      {"turn://203.0.113.10:3478", "TURN server 1 of the list has no USER:PASSWORD@ before its host."},
      {"turn://hunter2@203.0.113.10:3478", "TURN server 1 of the list has a user name but no password."},
      {"turn://:hunter2@203.0.113.10", "TURN server 1 of the list has an empty user name."},
      {"turn://u:@203.0.113.10", "TURN server 1 of the list has an empty password."},
      {"turn://u:hunter2%2@203.0.113.10", "TURN server 1 of the list has a '%' that is not followed by two hex digits."},
      {"turn://u:hunter2%zz@203.0.113.10", "TURN server 1 of the list has a '%' that is not followed by two hex digits."},
      {"turn://u%3Ax:hunter2@203.0.113.10", "TURN server 1 of the list has a colon in its user name."},
      {"turn://u:hunter2@", "TURN server 1 of the list has no host."},
      {"turn://u:hunter2@:3478", "TURN server 1 of the list has no host."},
      {"turn://u:hunter2@relay_1.example:3478", "TURN server 1 of the list has a host that is neither a name nor an address."},
      {"turn://u:hunter2@2001:db8::1:3478", "TURN server 1 of the list has a port that is not a number from 1 to 65535."},
      {"turn://u:hunter2@[2001:db8::1:3478", "TURN server 1 of the list has a '[' with no ']' around its IPv6 host."},
      {"turn://u:hunter2@[relay]:3478", "TURN server 1 of the list has no IPv6 address inside its brackets."},
      {"turn://u:hunter2@[2001:db8::1]3478", "TURN server 1 of the list has text after its IPv6 host."},
      {"turn://u:hunter2@203.0.113.10:", "TURN server 1 of the list has a port that is not a number from 1 to 65535."},
      {"turn://u:hunter2@203.0.113.10:0", "TURN server 1 of the list has a port that is not a number from 1 to 65535."},
      {"turn://u:hunter2@203.0.113.10:65536", "TURN server 1 of the list has a port that is not a number from 1 to 65535."},
      {"turn://u:hunter2@203.0.113.10:34x8", "TURN server 1 of the list has a port that is not a number from 1 to 65535."},
      {"turn://u:hunter2@203.0.113.10:3478?transport=sctp",
       "TURN server 1 of the list has an option other than transport=udp or transport=tcp."},
      {"turn://u:hunter2@203.0.113.10:3478?transport=udp&x=1",
       "TURN server 1 of the list has an option other than transport=udp or transport=tcp."},
      {"turns://u:hunter2@203.0.113.10:5349?transport=udp",
       "TURN server 1 of the list asks for TLS over UDP, which is not offered (use turn:// for UDP)."},
      // The place of the bad one, after good ones.
      {"turn://a:1@203.0.113.10 turn://b:2@203.0.113.10 turn://c:hunter2@203.0.113.10:99999",
       "TURN server 3 of the list has a port that is not a number from 1 to 65535."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    auto parsed = parse_turn_servers(c.list);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.message(), c.message);
    EXPECT_EQ(parsed.message().find("hunter2"), std::string::npos);
  }
}

}  // namespace
