// Captures event lines written with platform::emit, through a pipe, for one test.
#pragma once

#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace test_support {

class EventCapture {
 public:
  EventCapture();
  ~EventCapture();  // restores standard output
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;
  // Every complete line written so far (without line feeds); consumes them.
  std::vector<std::string> take();

 private:
  platform::UniqueFd read_, write_;
  std::string pending_;
};

}  // namespace test_support
