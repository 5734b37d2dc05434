// The examples of docs/protocol.md, read the way the file says to read them,
// and how an example event is compared with an event the back end wrote.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"

namespace docs_test {

// What an example starts from, named by the words just above its block.
enum class Context { idle, ringing, in_call, no_sound_server, unpaired, fresh_start, second_start, idle_poll, incoming };
const char* context_name(Context context);

struct ExpectedEvent {
  std::string line;  // as written, after "< " or "<? "
  platform::json event;
  bool may_be_skipped = false;
};

// One command and what follows it. An example made of events alone has one
// step without a command.
struct Step {
  std::optional<std::string> command;
  std::vector<ExpectedEvent> follows;  // empty: nothing follows
  std::optional<int> exit_status;
};

struct Example {
  Context context;
  int line_number;  // of its opening fence
  std::vector<Step> steps;
};

// Every example block of the file at `path`; throws on a line it cannot read.
std::vector<Example> read_examples(const std::string& text);

// The part of the file under "## " + `title`, up to the next such heading.
std::string section(const std::string& text, const std::string& title);

// `pattern` with "…" standing for any text.
bool matches_text(const std::string& pattern, const std::string& text);

// Whether `actual` is the event `example` shows: its kind and what tells it
// apart (status and flags of a state, the message of an error, the route and
// outcome of a diagnostic, the action of a pair reply).
bool is_example_of(const platform::json& example, const platform::json& actual);

// Empty when `actual` has the example's members with the same JSON types
// (all the way down; a contacts object by its values); else the first
// difference.
std::string shape_difference(const platform::json& example, const platform::json& actual,
                             const std::string& where = "");

}  // namespace docs_test
