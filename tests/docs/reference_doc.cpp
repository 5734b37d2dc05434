/*
 * Cuts the fenced blocks of a Markdown text into steps and compares the events in them with real
 * ones. read_examples walks the lines once: prose gathered outside a block lets context_of choose
 * the starting point when a fence opens, and event lines inside go through parse_event. Comparison
 * has two independent halves: is_example_of decides whether two events are the same one, using
 * matches_text for wording, while shape_difference looks at members and JSON types, not values. No
 * state is kept between calls.
 */
#include "docs/reference_doc.hpp"

#include <sstream>
#include <stdexcept>

namespace docs_test {

using platform::json;

namespace {

// Three bytes in UTF-8, so stepping over it takes its size, not 1.
constexpr const char* ellipsis = "\xe2\x80\xa6";

// The words that name an example's starting point; the last one above a
// block counts.
const std::pair<const char*, Context> context_words[] = {
    {"*idle*", Context::idle},
    {"*ringing*", Context::ringing},
    {"*in a call*", Context::in_call},
    {"In a call", Context::in_call},
    {"*no sound server*", Context::no_sound_server},
    {"*unpaired*", Context::unpaired},
    {"A fresh start", Context::fresh_start},
    {"while one runs", Context::second_start},
    {"each poll writes", Context::idle_poll},
    {"when Ann calls", Context::incoming},
};

Context context_of(const std::string& prose) {
  Context found = Context::idle;
  std::size_t at = 0;
  bool any = false;
  for (const auto& [words, context] : context_words) {
    auto pos = prose.rfind(words);
    // rfind gives each phrase's last occurrence, and the greatest position wins: with "*idle*" at
    // 10 and "*ringing*" at 40 the result is ringing. Prose with none of the phrases leaves idle.
    if (pos != std::string::npos && (!any || pos >= at)) {
      at = pos;
      found = context;
      any = true;
    }
  }
  return found;
}

json parse_event(const std::string& text, int line_number) {
  json event = json::parse(text, nullptr, false);
  // With exceptions off, malformed JSON comes back as a discarded value, which is no object, so it
  // ends in the same throw, with the line number.
  if (!event.is_object() || !event.contains("event"))
    throw std::runtime_error("line " + std::to_string(line_number) + " is not an event: " + text);
  return event;
}

const char* type_name(const json& v) { return v.type_name(); }

}  // namespace

const char* context_name(Context context) {
  switch (context) {
    case Context::idle: return "idle";
    case Context::ringing: return "ringing";
    case Context::in_call: return "in a call";
    case Context::no_sound_server: return "no sound server";
    case Context::unpaired: return "unpaired";
    case Context::fresh_start: return "a fresh start";
    case Context::second_start: return "a second start";
    case Context::idle_poll: return "an idle poll";
    case Context::incoming: return "an incoming call";
  }
  return "?";
}

std::vector<Example> read_examples(const std::string& text) {
  std::vector<Example> examples;
  std::istringstream lines(text);
  std::string line, prose;
  std::optional<Example> open;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.rfind("```", 0) == 0) {
      if (!open) {
        // The context is fixed here, from the prose since the last block or heading; text after
        // the block cannot change it.
        open = Example{context_of(prose), number, {}};
      } else {
        if (!open->steps.empty()) examples.push_back(std::move(*open));
        open.reset();
        prose.clear();
      }
      continue;
    }
    if (!open) {
      if (line.rfind("#", 0) == 0) prose.clear();  // a heading starts afresh
      prose += line + "\n";
      continue;
    }
    if (line.rfind("> ", 0) == 0) {
      open->steps.push_back(Step{line.substr(2), {}, std::nullopt});
    } else if (line.rfind("<? ", 0) == 0 || line.rfind("< ", 0) == 0) {
      const bool optional = line[1] == '?';
      const std::string body = line.substr(optional ? 3 : 2);
      // Events ahead of any command need a step to hang on, so one without a command is made.
      if (open->steps.empty()) open->steps.push_back(Step{});
      open->steps.back().follows.push_back({body, parse_event(body, number), optional});
    } else if (line.rfind("# exit status ", 0) == 0) {
      if (open->steps.empty()) open->steps.push_back(Step{});
      open->steps.back().exit_status = std::stoi(line.substr(14));
    } else if (!line.empty()) {
      // A block of something else (no example): dropped when it closes.
      open->steps.clear();
      while (std::getline(lines, line) && line.rfind("```", 0) != 0) ++number;
      // The inner loop does not count the closing fence it consumed; without this, later line
      // numbers would be one too low.
      ++number;
      open.reset();
      prose.clear();
    }
  }
  return examples;
}

std::string section(const std::string& text, const std::string& title) {
  const auto start = text.find("\n## " + title + "\n");
  if (start == std::string::npos) return {};
  // Searching from start + 1 skips this section's own heading. "###" headings do not match, so
  // subsections stay inside.
  const auto end = text.find("\n## ", start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool matches_text(const std::string& pattern, const std::string& text) {
  std::size_t from = 0, at = 0;
  bool first = true;
  for (;;) {
    const auto cut = pattern.find(ellipsis, from);
    const std::string piece = pattern.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
    if (first) {
      if (text.compare(0, piece.size(), piece) != 0) return false;
      at = piece.size();
      first = false;
    } else if (cut == std::string::npos) {
      // The last piece must end the text without overlapping what is already matched: "call …
      // failed" rejects "call failed", since 5 + 7 bytes exceed its 11.
      return text.size() >= at + piece.size() && text.compare(text.size() - piece.size(), piece.size(), piece) == 0;
    } else {
      // Taking the leftmost occurrence leaves the most text for the pieces still to come.
      at = text.find(piece, at);
      if (at == std::string::npos) return false;
      at += piece.size();
    }
    // Reached with no cut only when the pattern has no ellipsis, so the match must then be exact.
    if (cut == std::string::npos) return at == text.size();
    from = cut + std::string(ellipsis).size();
  }
}

bool is_example_of(const json& example, const json& actual) {
  const std::string kind = example.value("event", "");
  if (actual.value("event", "") != kind) return false;
  // A key missing on both sides counts as equal, as null against null.
  auto same = [&](const char* key) { return example.value(key, json()) == actual.value(key, json()); };
  auto text = [&](const char* key) {
    return matches_text(example.value(key, ""), actual.value(key, ""));
  };
  if (kind == "state") return text("status") && same("active") && same("incoming") && same("muted");
  if (kind == "error" || kind == "fatal") return text("message");
  if (kind == "diagnostic") return same("route") && same("category") && same("http_status");
  if (kind == "pair") return same("action");
  return true;
}

std::string shape_difference(const json& example, const json& actual, const std::string& where) {
  if (example.type() != actual.type() &&
      !(example.is_number_integer() && actual.is_number_integer()))
    return where + ": " + type_name(actual) + " where the example has " + type_name(example);
  if (example.is_object()) {
    // Contact ids differ from run to run, so the example's own entries are not consulted; an empty
    // object passes.
    if (where.ends_with("contacts")) {
      for (const auto& [id, name] : actual.items())
        if (!name.is_string()) return where + "." + id + ": not a name";
      return {};
    }
    for (const auto& [key, value] : example.items()) {
      if (!actual.contains(key)) return where + "." + key + ": missing";
      if (auto d = shape_difference(value, actual[key], where + "." + key); !d.empty()) return d;
    }
    for (const auto& [key, value] : actual.items())
      if (!example.contains(key)) return where + "." + key + ": not in the example";
  } else if (example.is_array() && !example.empty() && !actual.empty()) {
    // The first elements stand for the whole array; if either array is empty, no element is
    // compared.
    return shape_difference(example[0], actual[0], where + "[0]");
  }
  return {};
}

}  // namespace docs_test
