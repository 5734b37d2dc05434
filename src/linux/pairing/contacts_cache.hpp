// The local copy of the paired contacts: Voice/paired-contacts.json, bound to
// this installation, refreshed from service responses and read back whenever
// the contacts are shown or a call is placed.
//
//   {"contacts":[{"name":"Ann","peer":"install-5f0c..."}],"owner":"install-1b2e...",
//    "schema":"quorbit-paired-contacts-v1"}
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pairing/contact_list.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace pairing {

inline constexpr const char* cache_schema = "quorbit-paired-contacts-v1";
inline constexpr const char* identity_mismatch_text = "Contact cache identity mismatch";

// <state root>/Voice/paired-contacts.json.
platform::Result<std::filesystem::path> path();

// Stores the "contacts" list of a service response (any JSON value) for the
// installation `own_installation_id`. A response without that member changes
// nothing; an invalid list leaves the file as it was; identical content is
// not rewritten.
platform::Status sync(const std::string& own_installation_id, const platform::json& response);

// The stored contacts, checked again and against this installation's id as
// the identity files give it. A missing file is an empty map.
platform::Result<ContactMap> names();

// The peer identifiers of names(), in its order; empty when names() fails.
std::vector<std::string> contacts();

// names() for a caller that asks four times a second (the state publisher):
// the two files are read and checked again only when either has changed since
// the last call, as stat tells (another file, size, or modification or change
// time). Our writers replace both files whole, so each write is another file.
// For one thread.
class WatchedNames {
 public:
  platform::Result<ContactMap> names();

 private:
  struct Stamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
    bool operator==(const Stamp& other) const;
  };
  struct Key {
    std::filesystem::path root;
    Stamp cache, installation_id;
    bool operator==(const Key&) const = default;
  };
  // None when stat fails other than for a missing file: no reuse then.
  static std::optional<Stamp> stamp(const std::filesystem::path& file);

  std::optional<Key> key_;
  platform::Result<ContactMap> last_ = ContactMap{};
};

}  // namespace pairing
