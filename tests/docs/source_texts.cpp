#include "docs/source_texts.hpp"

#include <cctype>
#include <regex>

#include "support/temp_dir.hpp"

namespace docs_test {

namespace fs = std::filesystem;

namespace {

// Where a literal becomes a status or an error whatever it says. A statement
// runs from the last ";" or "}": "{" opens both blocks and initialisers.
const std::regex text_context(
    R"((\berror|\bfail|\bshow|\bset_error|\breport)\s*\(|\b(Show|Failure|Error)\s*\{|\bstatus\s*=[^=]|char\s*\*\s*(const\s+)?\w+\s*=)");
// A literal returned is a text when it is a code of the signaling transport;
// other returned words are the names of states, written to call records.
const std::regex return_context(R"(\breturn\s*$)");
const std::regex code_shape("[a-z]+(_[a-z]+)+");

int hex_value(char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); }

// The bytes of the literal body starting at text[i] (just after the quote);
// i ends after the closing quote.
std::string read_literal(const std::string& text, std::size_t& i) {
  std::string out;
  while (i < text.size() && text[i] != '"') {
    char c = text[i++];
    if (c != '\\' || i >= text.size()) {
      out += c;
      continue;
    }
    char e = text[i++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x': {
        int v = 0;
        while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) v = v * 16 + hex_value(text[i++]);
        out += static_cast<char>(v);
        break;
      }
      default: out += e;
    }
  }
  ++i;
  return out;
}

bool reads_as_words(const std::string& s) {
  bool letters = false;
  for (std::size_t i = 1; i < s.size(); ++i)
    if (std::isalpha(static_cast<unsigned char>(s[i])) && std::isalpha(static_cast<unsigned char>(s[i - 1]))) letters = true;
  return letters && s.find(' ') != std::string::npos;
}

bool has_two_letters(const std::string& s) {
  for (std::size_t i = 1; i < s.size(); ++i)
    if (std::isalpha(static_cast<unsigned char>(s[i])) && std::isalpha(static_cast<unsigned char>(s[i - 1]))) return true;
  return false;
}

void scan(const std::string& text, const std::string& file, std::map<std::string, std::string>& found) {
  std::string statement;  // code of the statement so far, literals left out
  std::string pending;    // joined neighbouring literals
  bool in_literal_run = false;
  std::string context_at_run;
  auto flush = [&] {
    if (!in_literal_run) return;
    const bool context = std::regex_search(context_at_run, text_context);
    const bool code = std::regex_search(context_at_run, return_context) && std::regex_match(pending, code_shape);
    if (reads_as_words(pending) || code || (context && has_two_letters(pending))) found.emplace(pending, file);
    pending.clear();
    in_literal_run = false;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i);
      if (i == std::string::npos) break;
      i += 2;
      continue;
    }
    if (c == '#' && (i == 0 || text[i - 1] == '\n')) {  // preprocessor lines: include paths
      i = text.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '\'') {  // a character literal, perhaps '"'
      i += (i + 1 < text.size() && text[i + 1] == '\\') ? 4 : 3;
      continue;
    }
    if (c == '"') {
      ++i;
      if (!in_literal_run) context_at_run = statement;
      pending += read_literal(text, i);
      in_literal_run = true;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) flush();
    statement += c;
    if (c == ';' || c == '}') statement.clear();
    ++i;
  }
  flush();
}

}  // namespace

std::map<std::string, std::string> source_texts(const fs::path& root) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    // The tool that makes the ring tone at build time is not the back end.
    if (entry.path().parent_path().filename() == "ring_tone") continue;
    scan(test_support::read_file(entry.path()), fs::relative(entry.path(), root).string(), found);
  }
  return found;
}

}  // namespace docs_test
