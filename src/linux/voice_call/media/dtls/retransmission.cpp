/*
 * Works out the DTLS flight timers: a 100 ms round trip gives 150 ms, then 300, 600, 1200, 2400
 * and 3000 ms.
 */
#include "voice_call/media/dtls/retransmission.hpp"

#include <algorithm>

namespace voice_call::dtls {

std::chrono::milliseconds first_retransmission(std::chrono::milliseconds rtt) {
  return std::clamp(rtt + rtt / 2, min_first_retransmission, max_first_retransmission);
}

std::chrono::microseconds next_retransmission(std::chrono::microseconds expired) {
  return std::min<std::chrono::microseconds>(expired * 2, max_retransmission);
}

}  // namespace voice_call::dtls
