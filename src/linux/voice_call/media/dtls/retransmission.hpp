// How long the handshake waits for the other side's flight before sending its
// own again. OpenSSL alone starts at 1 s, which a single lost datagram on a
// lossy path turns into a second of set-up; browsers start near the round trip.
#pragma once

#include <chrono>

namespace voice_call::dtls {

using namespace std::chrono_literals;

// Before ICE has measured the path: about a Wi-Fi round trip, well above a
// wired one.
inline constexpr std::chrono::milliseconds default_first_retransmission = 150ms;
// Below 50 ms a timer fires before a loaded peer has even answered; above
// 400 ms a lost flight costs more than the path is slow.
inline constexpr std::chrono::milliseconds min_first_retransmission = 50ms;
inline constexpr std::chrono::milliseconds max_first_retransmission = 400ms;
// Doubling stops here (RFC 6347 4.2.4.1 allows up to 60 s; a call being set
// up cannot wait that long, and a path that recovers is noticed within 3 s).
inline constexpr std::chrono::milliseconds max_retransmission = 3000ms;
// A handshake still not done after this fails: with the timers above that is
// about seven sends of every flight.
inline constexpr std::chrono::milliseconds handshake_time_limit = 10s;

// The first timer of a flight for a path of round trip `rtt`: the round trip
// and half again (for jitter and the peer's work on the flight), clamped.
std::chrono::milliseconds first_retransmission(std::chrono::milliseconds rtt);

// The timer after one that expired: twice as long, at most max_retransmission.
std::chrono::microseconds next_retransmission(std::chrono::microseconds expired);

}  // namespace voice_call::dtls
