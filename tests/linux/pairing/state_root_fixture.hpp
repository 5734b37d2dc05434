// A private state root for one test: XDG_DATA_HOME points at a fresh directory
// that holds this device's installation id, with the back end's 077 mask.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/json.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace pairing_test {

inline const std::string own_id = "install-0d6f4a52-8d0e-4b8f-9c1a-2f3e4d5c6b7a";

class StateRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    old_mask_ = ::umask(077);
    env_.set("XDG_DATA_HOME", tmp_.path().string());
    test_support::write_file(root() / "Beta/installation-id.txt", own_id + "\n", 0600);
  }
  void TearDown() override { ::umask(old_mask_); }

  std::filesystem::path root() const { return tmp_ / "Quorbit"; }
  std::filesystem::path voice() const { return root() / "Voice"; }
  std::filesystem::path cache_file() const { return voice() / "paired-contacts.json"; }
  std::filesystem::path invitations_file() const { return voice() / "ubuntu-invitations.json"; }

  test_support::TempDir tmp_;
  test_support::ScopedEnv env_;
  mode_t old_mask_ = 0;
};

inline platform::json contact(const std::string& peer, const std::string& name) {
  return platform::json{{"peer", peer}, {"name", name}};
}

// n valid contacts with distinct peers "peer-000", "peer-001", ...
inline platform::json contact_list(std::size_t n) {
  platform::json list = platform::json::array();
  for (std::size_t i = 0; i < n; ++i) {
    std::string number = std::to_string(i);
    number.insert(0, 3 - std::min<std::size_t>(3, number.size()), '0');
    list.push_back(contact("peer-" + number, "Contact " + number));
  }
  return list;
}

inline ino_t inode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The JSON parser's own message for `text`, as the module reports it.
inline std::string parser_message_for(const std::string& text) {
  try {
    platform::json parsed = platform::json::parse(text);
    ADD_FAILURE() << "parsed: " << parsed.dump();
  } catch (const platform::json::parse_error& e) {
    return platform::parser_message(e);
  }
  return {};
}

}  // namespace pairing_test
