#include "platform/result.hpp"

#include <cstring>

namespace platform {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r: returns a pointer that may or may not be buf.
  return std::string(strerror_r(errnum, buf, sizeof buf));
}

}  // namespace platform
