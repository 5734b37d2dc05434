/*
 * Runs two tables of byte strings through the UTF-8 functions: the first asks only whether a
 * string is well formed, the second compares the repaired text byte for byte.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ValidUtf8, AcceptsOnlyWellFormedSequences) {
  struct Case { const char* bytes; bool valid; };
  const Case cases[] = {
      {"plain", true},           {"caf\xc3\xa9", true},      {"\xe2\x80\x94", true},
      {"\xf0\x9f\x93\x9e", true}, {"\xc3", false},            {"\xc0\xaf", false},
      {"\xe0\x80\xaf", false},    {"\xed\xa0\x80", false},    {"\xf4\x90\x80\x80", false},
      {"\xff", false},            {"\x80", false},
  };
  // ED A0 80 would decode to the surrogate U+D800 and F4 90 80 80 to U+110000, one past the last
  // code point. C0 AF and E0 80 AF are overlong spellings of U+002F.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(platform::valid_utf8(c.bytes), c.valid);
  }
}

TEST(ReplaceInvalidUtf8, ReplacesEachInvalidSequenceOnce) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"valid text stays", "Kopfh\xC3\xB6rer \xE2\x82\xAC \xF0\x9F\x8E\xA7", "Kopfh\xC3\xB6rer \xE2\x82\xAC \xF0\x9F\x8E\xA7"},
      {"a stray byte", "a\xFF" "b", "a" + replacement + "b"},
      {"a lone continuation byte", "\x80", replacement},
      {"a sequence cut short by the end", "ok\xE2\x82", "ok" + replacement},
      {"a sequence cut short by an ASCII byte", "\xE2\x82" "A", replacement + "A"},
      {"an overlong form", "\xC0\xAF", replacement + replacement},
      {"a surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
  };
  // E2 82 is the start of a valid sequence, so both bytes share one replacement. A0 can't follow
  // ED, so in ED A0 80 each byte is invalid by itself and gives three.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::replace_invalid_utf8(c.bytes), c.text);
  }
}

}  // namespace
