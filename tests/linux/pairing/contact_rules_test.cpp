/*
 * Checks the rules for a contact list with one table of accepted and refused lists, most of the
 * limits tried on both sides. accept() and refuse() build the rows, and a single test sends each
 * list through the direct check and through sync. An accepted list must read back from the stored
 * file as the expected map; a refused one must give the same text both ways and leave the file's
 * bytes alone. The file is put back to a known list before each row, so the rows do not depend on
 * their order.
 */
#include "pairing/contact_list.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pairing/contacts_cache.hpp"
#include "state_root_fixture.hpp"

namespace {

using pairing::ContactMap;
using pairing_test::contact;
using pairing_test::contact_list;
using pairing_test::own_id;
using platform::json;

// `accepted` decides which half of the test runs; `refusal` is read only when it is not set.
struct ListCase {
  std::string what;
  json list;
  std::optional<ContactMap> accepted;  // else refused with `refusal`
  std::string refusal;
};

// An empty map is still an acceptance, because the optional is set; the empty list relies on that.
ListCase accept(std::string what, json list, ContactMap map) {
  return {std::move(what), std::move(list), std::move(map), {}};
}

// Leaves `accepted` unset, which marks the row as a refusal.
ListCase refuse(std::string what, json list, std::string refusal) {
  return {std::move(what), std::move(list), std::nullopt, std::move(refusal)};
}

// `n` counts units, not bytes: 80 times "é" is 160 bytes and 80 times "😀" is 320. Both are
// accepted as names, which shows that the name limit counts characters.
std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Derives the expected map from the same generator as the input. Equal peers would collapse into
// one entry here, so it depends on contact_list giving distinct ones.
ContactMap map_of(std::size_t n) {
  ContactMap map;
  for (const json& c : contact_list(n)) map[c["peer"].get<std::string>()] = c["name"];
  return map;
}

// The limits come in pairs: 160 and 161 bytes of peer, 80 and 81 characters of name, 200 and 201
// contacts. A change to a limit has to move both rows of its pair.
std::vector<ListCase> cases() {
  const std::string invalid = pairing::invalid_contact_text;
  const std::string peer160 = repeat("p", 160);
  return {
      accept("empty list", json::array(), {}),
      accept("map in byte order of the peer; extra members ignored",
             json::parse(R"([{"peer":"b","name":"Bob","seen":3},{"name":"Big","peer":"B"}])"),
             {{"B", "Big"}, {"b", "Bob"}}),
      accept("peer of one byte", json::array({contact("x", "X")}), {{"x", "X"}}),
      accept("peer of 160 bytes", json::array({contact(peer160, "Long")}), {{peer160, "Long"}}),
      accept("peer of every allowed kind of character",
             json::array({contact("AZaz09-_", "Mixed")}), {{"AZaz09-_", "Mixed"}}),
      accept("200 contacts", contact_list(200), map_of(200)),
      accept("name of 80 ASCII characters", json::array({contact("a", repeat("n", 80))}),
             {{"a", repeat("n", 80)}}),
      accept("name of 80 two-byte characters", json::array({contact("a", repeat("é", 80))}),
             {{"a", repeat("é", 80)}}),
      accept("name of 80 four-byte characters", json::array({contact("a", repeat("😀", 80))}),
             {{"a", repeat("😀", 80)}}),
      accept("name kept with its surrounding spaces", json::array({contact("a", "  Ann Lee ")}),
             {{"a", "  Ann Lee "}}),
      accept("no-break space is not a control character",
             json::array({contact("a", "Ann\u00a0Lee")}), {{"a", "Ann\u00a0Lee"}}),

      refuse("an object", json::object(), pairing::invalid_response_text),
      refuse("null", json(), pairing::invalid_response_text),
      refuse("a string", json("[]"), pairing::invalid_response_text),
      refuse("201 contacts", contact_list(201), pairing::too_many_text),
      refuse("201 elements are counted before any is checked", json::array_t(201, json(7)),
             pairing::too_many_text),
      refuse("peer of 161 bytes", json::array({contact(repeat("p", 161), "Long")}), invalid),
      refuse("empty peer", json::array({contact("", "Nobody")}), invalid),
      refuse("peer with a dot", json::array({contact("install.1", "Dot")}), invalid),
      refuse("peer with a space", json::array({contact("install 1", "Space")}), invalid),
      refuse("peer with a slash", json::array({contact("a/b", "Slash")}), invalid),
      refuse("peer with a non-ASCII letter", json::array({contact("andré", "Accent")}), invalid),
      refuse("peer equal to this device", json::array({contact(own_id, "Me")}), invalid),
      refuse("peer missing", json::parse(R"([{"name":"Ann"}])"), invalid),
      refuse("peer not a string", json::parse(R"([{"peer":42,"name":"Ann"}])"), invalid),
      refuse("name of 81 ASCII characters", json::array({contact("a", repeat("n", 81))}),
             invalid),
      refuse("name of 81 two-byte characters", json::array({contact("a", repeat("é", 81))}),
             invalid),
      refuse("empty name", json::array({contact("a", "")}), invalid),
      refuse("name of spaces only", json::array({contact("a", "   ")}), invalid),
      refuse("name of Unicode spaces only", json::array({contact("a", "\u3000\u2003")}),
             invalid),
      refuse("name missing", json::parse(R"([{"peer":"a"}])"), invalid),
      refuse("name not a string", json::parse(R"([{"peer":"a","name":["Ann"]}])"), invalid),
      refuse("name with a tab", json::array({contact("a", "Ann\tLee")}), invalid),
      refuse("name with a line feed", json::array({contact("a", "Ann\nLee")}), invalid),
      refuse("name with U+0000", json::array({contact("a", std::string("Ann\0Lee", 7))}),
             invalid),
      refuse("name with U+001F", json::array({contact("a", "Ann\x1fLee")}), invalid),
      refuse("name with U+007F", json::array({contact("a", "Ann\x7fLee")}), invalid),
      refuse("name with U+0080", json::array({contact("a", "Ann\u0080Lee")}), invalid),
      refuse("name with U+009F", json::array({contact("a", "Ann\u009fLee")}), invalid),
      refuse("name that is not UTF-8", json::array({contact("a", "Ann\xff")}), invalid),
      refuse("element that is a string", json::array({"a"}), invalid),
      refuse("element that is a number", json::array({7}), invalid),
      refuse("element that is null", json::array({nullptr}), invalid),
      refuse("element that is an array", json::parse(R"([["a","Ann"]])"), invalid),
      refuse("one bad element spoils the list",
             json::array({contact("a", "Ann"), contact("b", ""), contact("c", "Cy")}), invalid),
      refuse("the same peer twice",
             json::array({contact("a", "Ann"), contact("b", "Bob"), contact("a", "Other")}),
             pairing::duplicate_text),
      refuse("a bad element before a duplicate is reported first",
             json::array({contact("a", "Ann"), contact("b", "\t"), contact("a", "Ann")}),
             invalid),
      refuse("a duplicate before a bad element is reported first",
             json::array({contact("a", "Ann"), contact("a", "Ann"), contact("b", "\t")}),
             pairing::duplicate_text),
  };
}

// Adds nothing of its own; the suite gets its name here and cache_file() from the base.
class ContactRules : public pairing_test::StateRoot {};

// Each list goes the way a service response goes: checked, stored by sync and
// read back by names(); a refused list leaves the stored file as it was.
TEST_F(ContactRules, EachListIsAcceptedWholeOrRefusedWithItsText) {
  // The peer "earlier" is in none of the rows, so old content cannot be mistaken for a newly
  // stored list.
  const json baseline = json{{"contacts", json::array({contact("earlier", "Earlier")})}};
  for (const ListCase& c : cases()) {
    SCOPED_TRACE(c.what);
    // Restores the known file. For a refused row, `before` is therefore this baseline and not the
    // list of the row before it.
    ASSERT_TRUE(pairing::sync(own_id, baseline).ok());
    const std::string before = test_support::read_file(cache_file());

    // The same list goes in bare here and wrapped as a response below, so the two ways cannot
    // drift apart in what they accept or say.
    auto direct = pairing::checked(c.list, own_id);
    auto stored = pairing::sync(own_id, json{{"contacts", c.list}});
    if (c.accepted) {
      ASSERT_TRUE(direct.ok()) << direct.message();
      EXPECT_EQ(*direct, *c.accepted);
      ASSERT_TRUE(stored.ok()) << stored.message();
      auto read_back = pairing::names();
      ASSERT_TRUE(read_back.ok()) << read_back.message();
      // Reading back goes through the file, so a name changed by writing or parsing, such as one
      // with outer spaces or four-byte characters, would differ here.
      EXPECT_EQ(*read_back, *c.accepted);
    } else {
      ASSERT_FALSE(direct.ok());
      EXPECT_EQ(direct.message(), c.refusal);
      ASSERT_FALSE(stored.ok());
      EXPECT_EQ(stored.message(), c.refusal);
      // Equal bytes show that the refusal left no part of the new list behind, not even the good
      // elements of a list with one bad one.
      EXPECT_EQ(test_support::read_file(cache_file()), before);
    }
  }
}

}  // namespace
