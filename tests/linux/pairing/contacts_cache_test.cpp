/*
 * Exercises the stored contact list through real files in a temporary data directory: what sync
 * writes, what names() and contacts() read back, and which text each failure carries. Most tests
 * call sync or write the file by hand, then read it. A read depends on two files, the contact list
 * and the installation id, because the list is bound to its owner; tests change either one to
 * provoke an error. Inode numbers tell a rewritten file from an untouched one. The last test keeps
 * one WatchedNames object through a series of changes to both files and to the data directory.
 */
#include "pairing/contacts_cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "state_root_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using pairing::ContactMap;
using pairing_test::contact;
using pairing_test::inode_of;
using pairing_test::mode_of;
using pairing_test::own_id;
using platform::json;
using test_support::read_file;
using test_support::write_file;

class ContactsCache : public pairing_test::StateRoot {
 protected:
  // A file as sync writes it, with the given parts.
  static std::string document(const std::string& contacts, const std::string& owner,
                              const std::string& schema = pairing::cache_schema) {
    // Keys in sorted order and no white space, so the text equals sync's output byte for byte. The
    // parts are pasted in unescaped: `contacts` must already be JSON, and `owner` and `schema`
    // must hold nothing that needs escaping.
    return R"({"contacts":)" + contacts + R"(,"owner":")" + owner + R"(","schema":")" + schema +
           R"("})";
  }
};

TEST_F(ContactsCache, PathIsUnderVoiceInTheStateRoot) {
  // Only the location is asked for; the file need not exist.
  auto p = pairing::path();
  ASSERT_TRUE(p.ok()) << p.message();
  EXPECT_EQ(*p, cache_file());
}

TEST_F(ContactsCache, SyncWritesTheListAsReceivedInACompactPrivateFile) {
  // Members out of order, an extra member with nested data, non-ASCII text,
  // and elements not sorted by peer: the file keeps the elements in their
  // order and every member, with keys sorted at every level.
  const json response = json::parse(R"({
      "calls": [],
      "contacts": [
        {"peer": "zed-2", "name": " Zoë ", "since": {"z": 1, "a": [true, null]}},
        {"name": "Ann", "peer": "ann_1"}
      ]})");
  ASSERT_TRUE(pairing::sync(own_id, response).ok());
  // Of the response only `contacts` is stored; `calls` is dropped, and owner and schema are added.
  // The elements stay in received order, zed-2 first.
  EXPECT_EQ(read_file(cache_file()),
            R"({"contacts":[{"name":" Zoë ","peer":"zed-2","since":{"a":[true,null],"z":1}},)"
            R"({"name":"Ann","peer":"ann_1"}],"owner":")" +
                own_id + R"(","schema":"quorbit-paired-contacts-v1"})");
  // Only the owner may read the file or enter its directory.
  EXPECT_EQ(mode_of(cache_file()), 0600u);
  EXPECT_EQ(mode_of(voice()), 0700u);

  auto names = pairing::names();
  ASSERT_TRUE(names.ok()) << names.message();
  // Reading sorts by peer, so ann_1 comes first although the file has it second, and the extra
  // member `since` is left out. contacts() gives the peers in the same order.
  EXPECT_EQ(*names, (ContactMap{{"ann_1", "Ann"}, {"zed-2", " Zoë "}}));
  EXPECT_EQ(pairing::contacts(), (std::vector<std::string>{"ann_1", "zed-2"}));
}

TEST_F(ContactsCache, AnEmptyListIsStoredAndReadsBackEmpty) {
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", json::array()}}).ok());
  // An empty list is real content and creates a file, unlike a response that has no list at all.
  EXPECT_EQ(read_file(cache_file()), document("[]", own_id));
  auto names = pairing::names();
  ASSERT_TRUE(names.ok()) << names.message();
  EXPECT_TRUE(names->empty());
}

TEST_F(ContactsCache, ResponsesWithoutAContactListChangeNothing) {
  // An object without the key, an empty object, an array whose element has the key, null, and a
  // string that equals the key: none is an object with `contacts`, and sync must succeed on each
  // without acting.
  const std::vector<json> responses = {json::parse(R"({"calls":[]})"), json::object(),
                                       json::parse(R"([{"contacts":[]}])"), json(),
                                       json("contacts")};
  // First round, with no file yet: none may be created.
  for (const json& response : responses) {
    SCOPED_TRACE(response.dump());
    ASSERT_TRUE(pairing::sync(own_id, response).ok());
    EXPECT_FALSE(fs::exists(cache_file()));
  }

  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("a", "Ann")}}}).ok());
  const std::string before = read_file(cache_file());
  // Second round, with a list in place. The inode is compared as well, because a rewrite with the
  // same bytes would leave the content equal.
  const ino_t inode = inode_of(cache_file());
  for (const json& response : responses) {
    SCOPED_TRACE(response.dump());
    ASSERT_TRUE(pairing::sync(own_id, response).ok());
    EXPECT_EQ(read_file(cache_file()), before);
    EXPECT_EQ(inode_of(cache_file()), inode);
  }
}

TEST_F(ContactsCache, IdenticalContentIsNotRewrittenButAnyChangeIs) {
  // The inner braces around a single contact make an array of one element.
  const json poll = json{{"calls", json::array()}, {"contacts", {contact("a", "Ann")}}};
  ASSERT_TRUE(pairing::sync(own_id, poll).ok());
  const ino_t first = inode_of(cache_file());

  // The replacement goes through a new file renamed into place, so a rewrite
  // shows as a new inode.
  ASSERT_TRUE(pairing::sync(own_id, poll).ok());
  EXPECT_EQ(inode_of(cache_file()), first);

  // The rest of the response does not matter, only the stored bytes.
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("a", "Ann")}}, {"x", 1}}).ok());
  EXPECT_EQ(inode_of(cache_file()), first);

  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("a", "Ann B.")}}}).ok());
  // The new file is created while the old one still exists, so the two cannot share an inode
  // number.
  EXPECT_NE(inode_of(cache_file()), first);
  EXPECT_EQ(read_file(cache_file()), document(R"([{"name":"Ann B.","peer":"a"}])", own_id));
}

TEST_F(ContactsCache, AFileOfAnotherOwnerIsRefusedUntilTheNextSync) {
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("a", "Ann")}}}).ok());
  // The list itself is valid and unchanged; only the owner can cause the refusal.
  write_file(cache_file(), document(R"([{"name":"Ann","peer":"a"}])", "install-someone-else"),
             0600);

  auto names = pairing::names();
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.message(), pairing::identity_mismatch_text);
  // contacts() returns a plain list and has no way to carry the error, so a refused file looks
  // empty there.
  EXPECT_TRUE(pairing::contacts().empty());

  // Same list as before: the bytes differ (the owner), so sync rewrites.
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("a", "Ann")}}}).ok());
  names = pairing::names();
  ASSERT_TRUE(names.ok()) << names.message();
  EXPECT_EQ(*names, (ContactMap{{"a", "Ann"}}));
  EXPECT_EQ(pairing::contacts(), std::vector<std::string>{"a"});
}

TEST_F(ContactsCache, StoredFilesAreCheckedAsTheyAreRead) {
  // Accepted rows all have to hold the one contact a, Ann, since the loop compares them with that
  // map.
  struct Case {
    const char* what;
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string mismatch = pairing::identity_mismatch_text;
  // A wrong schema or owner gives one common text, whichever of the two is at fault. Once both
  // match, the list is checked by the rules for a service response and fails with the same texts.
  // Text that does not parse gives the parser's message. 1e999 is beyond the range of a double,
  // and that row has no owner or schema either, so its expected text also shows that parsing comes
  // before the identity check.
  const std::vector<Case> cases = {
      {"written by sync", document(R"([{"name":"Ann","peer":"a"}])", own_id), ""},
      {"another layout of the same document",
       "{\n  \"schema\": \"quorbit-paired-contacts-v1\",\n  \"owner\": \"" + own_id +
           "\",\n  \"contacts\": [ {\"peer\": \"a\", \"name\": \"Ann\"} ]\n}\n",
       ""},
      {"another schema", document("[]", own_id, "quorbit-paired-contacts-v2"), mismatch},
      {"schema missing", R"({"contacts":[],"owner":")" + own_id + R"("})", mismatch},
      {"schema not a string", R"({"contacts":[],"owner":")" + own_id + R"(","schema":1})",
       mismatch},
      {"another owner", document("[]", "install-other"), mismatch},
      {"owner differing only by white space", document("[]", own_id + " "), mismatch},
      {"owner missing", R"({"contacts":[],"schema":"quorbit-paired-contacts-v1"})", mismatch},
      {"owner not a string", R"({"contacts":[],"owner":null,"schema":"quorbit-paired-contacts-v1"})",
       mismatch},
      {"not an object", "[]", mismatch},
      {"contacts missing",
       R"({"owner":")" + own_id + R"(","schema":"quorbit-paired-contacts-v1"})",
       pairing::invalid_response_text},
      {"a stored list with a bad element", document(R"([{"name":"","peer":"a"}])", own_id),
       pairing::invalid_contact_text},
      {"a stored list naming this device",
       document(R"([{"name":"Me","peer":")" + own_id + R"("}])", own_id),
       pairing::invalid_contact_text},
      {"a stored list with a duplicate",
       document(R"([{"name":"A","peer":"a"},{"name":"B","peer":"a"}])", own_id),
       pairing::duplicate_text},
      {"not JSON", "not json", pairing_test::parser_message_for("not json")},
      {"empty file", "", pairing_test::parser_message_for("")},
      // Found by fuzzing: an overflowing number once escaped the reader.
      {"a number overflow", R"({"contacts":[],"n":1e999})", "number overflow parsing '1e999'"},
      {"cut short", R"({"contacts":[)", pairing_test::parser_message_for(R"({"contacts":[)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the whole file, so no row sees what the row before it left.
    write_file(cache_file(), c.text, 0600);
    auto names = pairing::names();
    if (c.error.empty()) {
      ASSERT_TRUE(names.ok()) << names.message();
      EXPECT_EQ(*names, (ContactMap{{"a", "Ann"}}));
      EXPECT_EQ(pairing::contacts(), std::vector<std::string>{"a"});
    } else {
      ASSERT_FALSE(names.ok());
      EXPECT_EQ(names.message(), c.error);
      EXPECT_TRUE(pairing::contacts().empty());
    }
  }
}

TEST_F(ContactsCache, AMissingFileIsAnEmptyListWithoutError) {
  auto names = pairing::names();
  ASSERT_TRUE(names.ok()) << names.message();
  EXPECT_TRUE(names->empty());

  // Not even the state root yet.
  env_.set("XDG_DATA_HOME", (tmp_ / "nothing-here").string());
  // Here the installation id is missing too, and a missing id is an error once a contact list
  // exists. The empty result shows that an absent list is answered without needing the id.
  names = pairing::names();
  ASSERT_TRUE(names.ok()) << names.message();
  EXPECT_TRUE(names->empty());
}

TEST_F(ContactsCache, ReadFailuresCarryTheUnderlyingText) {
  // Works as root too, unlike a mode-000 file.
  fs::create_directories(cache_file());
  // Linux lets a directory be opened for reading but fails the read itself, and that system text
  // must reach the caller.
  auto names = pairing::names();
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.message(), "Is a directory");
  EXPECT_TRUE(pairing::contacts().empty());
}

TEST_F(ContactsCache, AnUnreadableInstallationIdFailsNames) {
  // The list has to exist first: without it names() succeeds with an empty map and the id would
  // not matter.
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("a", "Ann")}}}).ok());

  // A space and a line feed count as an empty id, so white space around the id is not part of it.
  write_file(root() / "Beta/installation-id.txt", " \n", 0600);
  auto names = pairing::names();
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.message(), "INSTALLATION_ID_EMPTY");

  // Now the file itself is gone, which gives the system's text and not the one for an empty id.
  fs::remove(root() / "Beta/installation-id.txt");
  names = pairing::names();
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.message(), "No such file or directory");
  EXPECT_TRUE(pairing::contacts().empty());
}

TEST_F(ContactsCache, WithoutAUsableDataDirectoryEveryOperationFails) {
  // A relative path is refused, not resolved against the working directory. The list given to sync
  // below is valid, so the path alone makes it fail.
  env_.set("XDG_DATA_HOME", "relative/data");
  const std::string expected = "Data path must be absolute";
  auto p = pairing::path();
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.message(), expected);
  auto s = pairing::sync(own_id, json{{"contacts", json::array()}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), expected);
  auto names = pairing::names();
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.message(), expected);
}

TEST_F(ContactsCache, AFailedWriteIsReported) {
  // A regular file where the Voice directory belongs.
  write_file(voice(), "", 0600);
  auto s = pairing::sync(own_id, json{{"contacts", {contact("a", "Ann")}}});
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.message().empty());
  // The failed sync must not remove or replace what stands in its way.
  EXPECT_TRUE(fs::is_regular_file(voice()));
}

// The publisher's reader keeps what it read until a file changes; every change
// of either file, however quick and whatever its size, must show at once.
TEST_F(ContactsCache, WatchedNamesFollowEveryChangeOfEitherFile) {
  // One object serves all the steps, so what it kept from one step meets the change made in the
  // next.
  pairing::WatchedNames watched;
  auto expect_names = [&](const std::string& step, const ContactMap& expected) {
    SCOPED_TRACE(step);
    // The first call has to notice the change and the second finds nothing new; both must give the
    // same names.
    for (int twice = 0; twice < 2; ++twice) {
      auto names = watched.names();
      ASSERT_TRUE(names.ok()) << names.message();
      EXPECT_EQ(*names, expected);
    }
  };
  auto expect_error = [&](const std::string& step, const std::string& text) {
    SCOPED_TRACE(step);
    // An error has to repeat as well: the second call may not fall back on names kept from before.
    for (int twice = 0; twice < 2; ++twice) {
      auto names = watched.names();
      ASSERT_FALSE(names.ok());
      EXPECT_EQ(names.message(), text);
    }
  };

  expect_names("no file yet", {});
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("a", "Ann")}}}).ok());
  expect_names("first list", {{"a", "Ann"}});
  // The same size, written at once after: only the file's identity differs.
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("a", "Bob")}}}).ok());
  expect_names("renamed contact", {{"a", "Bob"}});

  // Only the id file changes here; the contact list keeps its bytes and its inode. A reader that
  // watched the list alone would go on returning Bob.
  write_file(root() / "Beta/installation-id.txt", "install-someone-else\n", 0600);
  expect_error("another installation's id", pairing::identity_mismatch_text);
  // The list is still untouched, so the earlier mismatch must not stick once the id is right
  // again.
  write_file(root() / "Beta/installation-id.txt", own_id + "\n", 0600);
  expect_names("own id back, rewritten in place", {{"a", "Bob"}});
  fs::remove(root() / "Beta/installation-id.txt");
  expect_error("id file gone", "No such file or directory");
  // With the id back, the next step differs from a good state only by the missing contact list.
  write_file(root() / "Beta/installation-id.txt", own_id + "\n", 0600);

  fs::remove(cache_file());
  expect_names("contacts file gone", {});

  // Another data directory, without a contacts file.
  test_support::TempDir other;
  // Copied while the contact list is absent, so the copy has an installation id but no list. The
  // sync that follows still writes to the first directory, because the variable is switched only
  // after it.
  fs::copy(tmp_.path(), other.path(), fs::copy_options::recursive);
  ASSERT_TRUE(pairing::sync(own_id, json{{"contacts", {contact("b", "Cy")}}}).ok());
  env_.set("XDG_DATA_HOME", other.path().string());
  expect_names("other data directory", {});
  // Neither directory's files change during the switch. The names must follow the path in use, so
  // the answer kept for the other directory may not be returned.
  env_.set("XDG_DATA_HOME", tmp_.path().string());
  expect_names("back", {{"b", "Cy"}});
}

}  // namespace
