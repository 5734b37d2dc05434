/*
 * Writes the given texts to a directory and installs a `wpctl` script that prints them back. The
 * script and this object share only that directory: the texts and the vanish marker go in, and the
 * log of calls comes out.
 */
#include "fixture_wpctl.hpp"

#include <sstream>

#include "support/backend_process.hpp"

namespace voice_audio_test {

namespace fs = std::filesystem;
using test_support::FixtureTools;

// A node that is absent from `nodes` gets no file, and the script takes the missing file as an
// unknown node. The explicit `exit` in the `status` branch keeps the outcome of the marker test
// from becoming the exit status.
FixtureWpctl::FixtureWpctl(const std::string& status, const std::map<std::string, std::string>& nodes,
                           int status_exit) {
  test_support::write_file(dir_ / "status.txt", status);
  for (const auto& [number, text] : nodes) test_support::write_file(dir_ / ("inspect-" + number + ".txt"), text);
  const std::string d = dir_.path().string();
  FixtureTools::write("wpctl",
                      "d='" + d + "'\n"
                      "printf '%s\\n' \"$*\" >>\"$d/calls\"\n"
                      "case \"$1\" in\n"
                      "  status)\n"
                      "    cat \"$d/status.txt\"\n"
                      "    [ -f \"$d/vanish\" ] && rm -f \"$0\"\n"
                      "    exit " + std::to_string(status_exit) + " ;;\n"
                      "  inspect)\n"
                      "    [ -f \"$d/inspect-$2.txt\" ] || { echo \"Object '$2' not found\" >&2; exit 3; }\n"
                      "    cat \"$d/inspect-$2.txt\" ;;\n"
                      "esac\n");
}

FixtureWpctl FixtureWpctl::captured() {
  auto read = [](const std::string& name) {
    return test_support::read_file(test_support::tests_source_dir() / "linux/voice_audio/wpctl" / name);
  };
  // Returned without a copy or move, so the directory named inside the script stays the one this
  // object owns.
  return FixtureWpctl(read("status.txt"), {{"36", read("inspect-36.txt")},
                                           {"39", read("inspect-39.txt")},
                                           {"42", read("inspect-42.txt")},
                                           {"47", read("inspect-47.txt")}});
}

// Only the marker's existence matters. The script deletes its own file after printing the
// overview, so that call still succeeds and the next one cannot start.
void FixtureWpctl::vanish_after_status() { test_support::write_file(dir_ / "vanish", ""); }

std::vector<std::string> FixtureWpctl::calls() const {
  std::istringstream in(test_support::read_file(dir_ / "calls"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace voice_audio_test
