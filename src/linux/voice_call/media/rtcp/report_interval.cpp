#include "voice_call/media/rtcp/report_interval.hpp"

namespace voice_call::rtcp {

std::chrono::milliseconds report_interval(double unit_random) {
  // Written so that NaN, which compares false with everything, ends at 0.
  const double u = unit_random >= 0.0 ? (unit_random <= 1.0 ? unit_random : 1.0) : 0.0;
  return std::chrono::milliseconds(
      static_cast<long long>(static_cast<double>(minimum_report_interval.count()) * (0.5 + u)));
}

}  // namespace voice_call::rtcp
