/*
 * Makes devices each other's contacts, mostly by way of a code that expires. create() stores an
 * invitation under a new code, preview() shows it without using it up, and accept() links the two
 * devices and then spends it; pair() links them without a code. Both ways end in link(), which
 * writes the two directions together so that contacts stay mutual. Names go through display_name()
 * before they are stored, and expired invitations are dropped before any lookup.
 */
#include "pairing.hpp"

#include <sodium.h>

#include <cctype>

namespace signaling_ref {

using platform::json;

namespace {

constexpr std::int64_t invitation_lifetime_s = 24 * 60 * 60;
constexpr std::size_t contact_limit = 200;
// Without 0/O and 1/I, so a code read aloud survives.
constexpr std::string_view code_alphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// Four symbols, a dash and four more, such as "K7MN-4PQR". Eight picks from 32 symbols give 2^40
// codes, and randombytes_uniform() makes each symbol equally likely.
std::string new_code() {
  std::string code;
  for (int i = 0; i < 9; ++i) {
    if (i == 4) {
      code += '-';
      continue;
    }
    code += code_alphabet[randombytes_uniform(static_cast<uint32_t>(code_alphabet.size()))];
  }
  return code;
}

std::string text_member(const json& body, const char* name) {
  auto it = body.find(name);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Codes are stored in upper case, so "k7mn-4pqr" finds "K7MN-4PQR". The dash is not supplied:
// "k7mn4pqr" finds nothing.
std::string code_of(const json& body) {
  std::string code = text_member(body, "code");
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return code;
}

// The rules the devices check contact names with: 1 to 80 characters, not
// only white space, no control characters. An empty name gets a placeholder.
platform::Result<std::string> display_name(std::string name) {
  // A missing name or one that is not a string arrives here as empty and gets the placeholder as
  // well.
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) return std::string("Quorbit user");
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // UTF-8 continuation bytes are not counted, so the two bytes of "é" are one character and 80
    // such letters still pass.
    if ((c & 0xC0) != 0x80) ++characters;
    // A tab or line break inside a name is refused, although a name made only of them got the
    // placeholder above.
    if (c < 0x20 || c == 0x7F) return platform::error("invalid_name");
    // U+0080 to U+009F are C2 80 … C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      return platform::error("invalid_name");
    }
  }
  if (characters > 80) return platform::error("invalid_name");
  return name;
}

Reply refusal(const platform::Error& e) {
  // A full contact list is a conflict with stored data, hence 409; the other errors lie in the
  // request itself.
  return refuse(e.message == "too_many_contacts" ? 409 : 400, e.message);
}

}  // namespace

Reply Pairing::create(const std::string& device, const json& body, std::int64_t now) {
  prune(now);
  if (!body.is_object()) return refuse(400, "invalid_body");
  auto name = display_name(text_member(body, "name"));
  if (!name) return refusal(name.error());
  auto keep = body.find("preserve_pending");
  // Only an explicit false withdraws the device's earlier invitations. The name was checked
  // before, so a refused request does not cost them.
  if (keep != body.end() && *keep == false) {
    std::erase_if(invitations_, [&](const auto& entry) { return entry.second.inviter == device; });
  }
  std::string code;
  // Drawn again while the code is taken, since the assignment below would overwrite another
  // invitation.
  do code = new_code();
  while (invitations_.count(code) > 0);
  invitations_[code] = Invitation{device, *name, now + invitation_lifetime_s};
  return ok(json{{"invitation_id", code}, {"expires", now + invitation_lifetime_s}});
}

Reply Pairing::preview(const std::string& device, const json& body, std::int64_t now) {
  prune(now);
  if (!body.is_object()) return refuse(400, "invalid_body");
  auto it = invitations_.find(code_of(body));
  if (it == invitations_.end()) return refuse(404, "invitation_not_found");
  if (it->second.inviter == device) return refuse(400, "own_invitation");
  return ok(json{{"invitation_id", it->first},
                 {"expires", it->second.expires},
                 {"name", it->second.name},
                 {"peer", it->second.inviter}});
}

Reply Pairing::accept(const std::string& device, const json& body, std::int64_t now) {
  prune(now);
  if (!body.is_object()) return refuse(400, "invalid_body");
  auto it = invitations_.find(code_of(body));
  if (it == invitations_.end()) return refuse(404, "invitation_not_found");
  // A copy, because the reply still needs the inviter and the name after the entry is erased.
  const Invitation invitation = it->second;
  if (invitation.inviter == device) return refuse(400, "own_invitation");
  const std::string peer = text_member(body, "peer");
  // "peer" is optional. When given, it has to be the inviter, so a device can insist on the peer
  // it saw in the preview.
  if (!peer.empty() && peer != invitation.inviter) return refuse(409, "peer_mismatch");
  auto name = display_name(text_member(body, "name"));
  if (!name) return refusal(name.error());
  if (auto linked = link(invitation.inviter, invitation.name, device, *name); !linked) {
    return refusal(linked.error());
  }
  // Erased only after the link succeeded, so a bad name or a full contact list leaves the code
  // usable.
  invitations_.erase(it);  // single use
  return ok(json{{"contacts", contacts_of(device)},
                 {"name", invitation.name},
                 {"peer", invitation.inviter}});
}

json Pairing::contacts_of(const std::string& device) const {
  json list = json::array();
  auto it = contacts_.find(device);
  // A device without contacts gets an empty array, and looking it up creates no entry.
  if (it == contacts_.end()) return list;
  for (const auto& [peer, name] : it->second) list.push_back(json{{"name", name}, {"peer", peer}});
  return list;
}

platform::Status Pairing::pair(const std::string& a, const std::string& a_name,
                               const std::string& b, const std::string& b_name) {
  // Both names are checked before link() runs, so one bad name stores neither side.
  auto first = display_name(a_name);
  if (!first) return first.error();
  auto second = display_name(b_name);
  if (!second) return second.error();
  return link(a, *first, b, *second);
}

platform::Status Pairing::link(const std::string& a, const std::string& a_name,
                               const std::string& b, const std::string& b_name) {
  if (a == b) return platform::error("own_invitation");
  auto& of_a = contacts_[a];
  auto& of_b = contacts_[b];
  // The limit applies to new contacts only: a device with 200 can still pair again with one of
  // them, which updates the names. Both sides are checked before either is written, so no half
  // link remains.
  if ((of_a.count(b) == 0 && of_a.size() >= contact_limit) ||
      (of_b.count(a) == 0 && of_b.size() >= contact_limit)) {
    return platform::error("too_many_contacts");
  }
  of_a[b] = b_name;
  of_b[a] = a_name;
  return {};
}

void Pairing::prune(std::int64_t now) {
  // An invitation made at 0 expires at 86400, still works in that second and is gone at 86401.
  std::erase_if(invitations_, [now](const auto& entry) { return entry.second.expires < now; });
}

json Pairing::snapshot(std::int64_t now) {
  prune(now);
  json invitations = json::array();
  for (const auto& [code, inv] : invitations_) {
    invitations.push_back(
        json{{"invitation_id", code}, {"inviter", inv.inviter}, {"name", inv.name}, {"expires", inv.expires}});
  }
  json contacts = json::object();
  for (const auto& [device, peers] : contacts_) contacts[device] = contacts_of(device);
  return json{{"invitations", invitations}, {"contacts", contacts}};
}

}  // namespace signaling_ref
