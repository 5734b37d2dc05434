/*
 * Maps the counters to JSON under their field names; it takes no lock, so shared counters should
 * come through CountsCell::snapshot().
 */
#include "voice_call/media/counts.hpp"

namespace voice_call {

platform::json to_json(const Counts& counts) {
  return platform::json{{"sent", counts.sent},
                        {"received", counts.received},
                        {"decoded_samples", counts.decoded_samples},
                        {"nonzero_samples", counts.nonzero_samples},
                        {"concealed", counts.concealed},
                        {"duplicates_or_late", counts.duplicates_or_late}};
}

}  // namespace voice_call
