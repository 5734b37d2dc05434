/*
 * Turns an operator's JSON command into a rule, hands rules out to requests from a locked queue,
 * and rewrites description text for two of the faults. Parsing touches no shared state, so a
 * refused command leaves the queue as it was. Taking a rule yields a copy, which stays usable
 * without the lock after the rule is used up or cleared.
 */
#include "misbehaviour.hpp"

#include <cctype>

namespace signaling_ref {

using platform::json;

namespace {

// {"pad":"xxx…"} of exactly `size` bytes.
std::string padded_object(std::size_t size) {
  // The frame alone takes 8 + 2 = 10 bytes, so a size of 12 leaves two x's. Below 10 the unsigned
  // subtraction would wrap, hence the parser's lower limit.
  const std::string open = R"({"pad":")", close = R"("})";
  return open + std::string(size - open.size() - close.size(), 'x') + close;
}

}  // namespace

platform::Result<Misbehaviour> parse_misbehaviour(const json& command) {
  Misbehaviour rule;
  try {
    rule.route = command.value("route", "");
    rule.device = command.value("device", "");
    rule.times = command.value("times", 1);
    rule.delay = std::chrono::milliseconds(command.value("delay_ms", 0));
    rule.hang = command.value("hang", false);
    if (command.contains("status")) rule.status = command.at("status").get<int>();
    rule.body = command.value("body", "");
    rule.content_type = command.value("content_type", rule.content_type);
    if (command.contains("location")) rule.location = command.at("location").get<std::string>();
    if (command.contains("declared_length")) {
      rule.declared_length = command.at("declared_length").get<std::int64_t>();
    }
    rule.chunked = command.value("chunked", false);
    rule.flip_fingerprint = command.value("flip_fingerprint", false);
    rule.unreachable_candidates = command.value("unreachable_candidates", false);
    if (command.contains("pad_to")) {
      auto size = command.at("pad_to").get<std::int64_t>();
      if (size < 10) return platform::error("pad_to below 10");
      // Overrides a "body" given in the same command; being non-empty, it also makes a status
      // required below.
      rule.body = padded_object(static_cast<std::size_t>(size));
    }
  } catch (const json::exception& e) {
    return platform::error(platform::parser_message(e));
  }
  if (rule.times < 0) return platform::error("times below 0");
  if ((rule.location || rule.declared_length || rule.chunked || !rule.body.empty()) &&
      !rule.status) {
    return platform::error("an answer needs a status");
  }
  return rule;
}

void Misbehaviours::add(Misbehaviour rule) {
  std::lock_guard guard(lock_);
  rules_.push_back(std::move(rule));
}

void Misbehaviours::replace(Misbehaviour rule) {
  std::lock_guard guard(lock_);
  rules_.clear();
  rules_.push_back(std::move(rule));
}

void Misbehaviours::clear() {
  std::lock_guard guard(lock_);
  rules_.clear();
}

std::optional<Misbehaviour> Misbehaviours::take(const std::string& path, const std::string& device) {
  std::lock_guard guard(lock_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->route.empty() && it->route != path) continue;
    if (!it->device.empty() && it->device != device) continue;
    Misbehaviour rule = *it;
    // The first match in queue order wins. With times 2 the first take leaves 1 and the second
    // erases the rule; times 0 skips the countdown, so the rule stays.
    if (it->times > 0 && --it->times == 0) rules_.erase(it);
    return rule;
  }
  return std::nullopt;
}

std::string flip_fingerprints(std::string text) {
  const std::string mark = "a=fingerprint:";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const auto space = text.find(' ', at);
    if (space == std::string::npos || space + 1 >= text.size()) break;
    // In "a=fingerprint:sha-256 AB:CD" this is the A, which becomes 0. The length never changes.
    char& digit = text[space + 1];
    if (std::isxdigit(static_cast<unsigned char>(digit))) digit = digit == '0' ? '1' : '0';
  }
  return text;
}

std::string unreachable_candidates(std::string text) {
  // "a=candidate:FOUNDATION COMPONENT TRANSPORT PRIORITY ADDRESS PORT typ …"
  const std::string mark = "a=candidate:";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    auto port = at;
    // Five spaces lead to the port: in "a=candidate:1 1 udp 99 HOST 54321 typ host" the fifth
    // stands just before 54321.
    for (int field = 0; field < 5 && port != std::string::npos; ++field)
      port = text.find(' ', port + 1);
    if (port == std::string::npos) break;
    ++port;
    const auto end = text.find(' ', port);
    if (end == std::string::npos) break;
    // The text may shrink here, but only after the mark, so searching on from there stays valid.
    text.replace(port, end - port, "9");
  }
  return text;
}

}  // namespace signaling_ref
