// A fixture `wpctl` that prints given texts: `status` prints the overview,
// `inspect N` the properties of node N or fails with exit status 3 as the
// real tool does for an unknown node. It records its calls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/fixture_tools.hpp"
#include "support/temp_dir.hpp"

namespace voice_audio_test {

class FixtureWpctl {
 public:
  // status: the overview; nodes: node number -> inspect text.
  FixtureWpctl(const std::string& status, const std::map<std::string, std::string>& nodes,
               int status_exit = 0);
  // The captured real output of a session with four sinks (36, 39, 42, 47).
  static FixtureWpctl captured();
  // The tool vanishes once it has printed the overview.
  void vanish_after_status();
  // Every call's arguments, one line each.
  std::vector<std::string> calls() const;

 private:
  test_support::TempDir dir_;
};

}  // namespace voice_audio_test
