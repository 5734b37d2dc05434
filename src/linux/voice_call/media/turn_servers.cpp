#include "voice_call/media/turn_servers.hpp"

#include <charconv>
#include <optional>

namespace voice_call {
namespace {

constexpr unsigned short turn_default_port = 3478;   // RFC 8656, TURN over UDP and TCP
constexpr unsigned short turns_default_port = 5349;  // RFC 8656, TURN over TLS

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

bool is_host_name(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_ipv6_text(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return false;
  for (char c : host)
    if (hex_digit(c) < 0 && c != ':' && c != '.') return false;
  return true;
}

class EntryParser {
 public:
  explicit EntryParser(std::size_t place) : place_(place) {}

  platform::Result<TurnServer> parse(std::string_view uri) {
    TurnServer server;
    std::string_view rest;
    if (uri.starts_with("turn://")) {
      rest = uri.substr(7);
      server.port = turn_default_port;
    } else if (uri.starts_with("turns://")) {
      rest = uri.substr(8);
      server.port = turns_default_port;
      server.transport = TurnTransport::tls;
    } else {
      return fail("does not start with turn:// or turns://");
    }

    std::string_view query;
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
      query = rest.substr(mark + 1);
      rest = rest.substr(0, mark);
    }
    // The password may hold an '@' of its own: the host follows the last one.
    const auto at = rest.rfind('@');
    if (at == std::string_view::npos) return fail("has no USER:PASSWORD@ before its host");
    const std::string_view userinfo = rest.substr(0, at);
    const std::string_view hostport = rest.substr(at + 1);

    const auto colon = userinfo.find(':');
    if (colon == std::string_view::npos) return fail("has a user name but no password");
    auto user = percent_decoded(userinfo.substr(0, colon));
    auto password = percent_decoded(userinfo.substr(colon + 1));
    if (!user || !password) return fail("has a '%' that is not followed by two hex digits");
    if (user->empty()) return fail("has an empty user name");
    if (password->empty()) return fail("has an empty password");
    // Stacks that take URIs split the decoded user name at its first colon.
    if (user->find(':') != std::string::npos) return fail("has a colon in its user name");
    server.username = std::move(*user);
    server.password = std::move(*password);

    if (auto status = parse_host_port(hostport, server); !status) return status.error();
    if (auto status = parse_query(query, server); !status) return status.error();
    return server;
  }

 private:
  std::size_t place_;

  platform::Error fail(const std::string& what) const {
    return platform::error("TURN server " + std::to_string(place_) + " of the list " + what + ".");
  }

  platform::Status parse_host_port(std::string_view hostport, TurnServer& server) const {
    std::string_view host;
    std::optional<std::string_view> port;
    if (hostport.starts_with('[')) {
      const auto close = hostport.find(']');
      if (close == std::string_view::npos) return fail("has a '[' with no ']' around its IPv6 host");
      host = hostport.substr(1, close - 1);
      const std::string_view after = hostport.substr(close + 1);
      if (!after.empty() && !after.starts_with(':')) return fail("has text after its IPv6 host");
      if (!after.empty()) port = after.substr(1);
      if (!is_ipv6_text(host)) return fail("has no IPv6 address inside its brackets");
    } else {
      const auto colon = hostport.find(':');
      host = hostport.substr(0, colon);
      if (colon != std::string_view::npos) port = hostport.substr(colon + 1);
      if (host.empty()) return fail("has no host");
      if (!is_host_name(host)) return fail("has a host that is neither a name nor an address");
    }
    server.host = std::string(host);
    if (port) {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
      if (port->empty() || ec != std::errc{} || end != port->data() + port->size() || value == 0 ||
          value > 65535)
        return fail("has a port that is not a number from 1 to 65535");
      server.port = static_cast<unsigned short>(value);
    }
    return {};
  }

  platform::Status parse_query(std::string_view query, TurnServer& server) const {
    if (query.empty()) return {};
    if (query == "transport=tcp") {
      if (server.transport != TurnTransport::tls) server.transport = TurnTransport::tcp;
      return {};
    }
    if (query == "transport=udp") {
      if (server.transport == TurnTransport::tls)
        return fail("asks for TLS over UDP, which is not offered (use turn:// for UDP)");
      return {};
    }
    return fail("has an option other than transport=udp or transport=tcp");
  }
};

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

}  // namespace

platform::Result<std::vector<TurnServer>> parse_turn_servers(std::string_view list) {
  std::vector<TurnServer> servers;
  std::size_t i = 0;
  while (i < list.size()) {
    if (is_space(list[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < list.size() && !is_space(list[end])) ++end;
    auto server = EntryParser(servers.size() + 1).parse(list.substr(i, end - i));
    if (!server) return server.error();
    servers.push_back(std::move(*server));
    i = end;
  }
  return servers;
}

const char* to_string(TurnTransport transport) {
  switch (transport) {
    case TurnTransport::udp: return "udp";
    case TurnTransport::tcp: return "tcp";
    case TurnTransport::tls: return "tls";
  }
  return "udp";
}

std::string turn_uri(const TurnServer& server) {
  std::string uri = server.transport == TurnTransport::tls ? "turns://" : "turn://";
  append_encoded(uri, server.username);
  uri.push_back(':');
  append_encoded(uri, server.password);
  uri.push_back('@');
  const bool ipv6 = server.host.find(':') != std::string::npos;
  uri += ipv6 ? "[" + server.host + "]" : server.host;
  uri += ":" + std::to_string(server.port);
  if (server.transport != TurnTransport::tls)
    uri += std::string("?transport=") + to_string(server.transport);
  return uri;
}

}  // namespace voice_call
